// The desktop agent's application object: the whole life of the program in
// InitInstance, in this order: the image library (by absolute path below the
// program folder), the single instance (the control channel "Corvane@Agent",
// held from here to the end, so a second start reaches the signup and update
// windows too), the settings (the first run fills in and creates the storage
// folders, 0700), the log, the signup wizard when no account is stored, the
// update check, and the main window. After the main window has closed:
// settings freed, sessions freed, main window destroyed; ExitInstance then
// closes the control channel and unloads the image library.
//
// The windows and the image library are seams, so that the order can be
// checked without a display; the program fills them with the real ones.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/control/ControlChannel.h"

class SettingsRecord;

// What the signup wizard returns when an account was made.
inline constexpr int kSignupComplete = -2;
// What the update check returns when an installer was started.
inline constexpr int kUpdateInstallerStarted = 2;

struct AgentAppSeams {
  // Loads the image library from the absolute path; false after showing the failure.
  std::function<bool(const std::filesystem::path&)> loadImageLibrary;
  std::function<void()> unloadImageLibrary;
  // Runs the signup wizard with the settings; kSignupComplete when an account was made.
  std::function<int(SettingsRecord&)> signup;
  // Runs the update check; kUpdateInstallerStarted when the agent must end.
  std::function<int(SettingsRecord&)> updateCheck;
  // Shows the main window and returns when it has closed.
  std::function<void(SettingsRecord&)> runMainWindow;
  // The main window object is destroyed.
  std::function<void()> destroyMainWindow;
  std::function<void()> freeAllSessions;
  // The messages other programs send, on the control channel's thread: bring
  // the window forward; end the program (close the main window).
  std::function<void()> show;
  std::function<void()> exit;
};

struct AgentAppOptions {
  std::filesystem::path programDir;   // empty: the folder of the running program
  std::filesystem::path profilePath;  // empty: the agent's own profile.ini
  std::filesystem::path dataDir;      // the first run's folder; empty: <data>/Corvane/Agent
  std::string controlProgram = "Corvane";
  std::string controlWindow = "Corvane@Agent";
};

class CCVAgentApp {
 public:
  CCVAgentApp(AgentAppSeams seams, AgentAppOptions options = {});
  ~CCVAgentApp();
  CCVAgentApp(const CCVAgentApp&) = delete;
  CCVAgentApp& operator=(const CCVAgentApp&) = delete;

  // The start-up; false in every case once it has finished.
  bool InitInstance();
  // Closes the control channel and unloads the image library; the exit code.
  int ExitInstance();
  // Both, as the program's main does.
  int Run();

  // The answer to a message on the control channel: "show" and "exit" are
  // handled, anything else is refused.
  platform::ControlAnswer OnControlMessage(const platform::ControlMessage& message);

  // The path of the agent log for a storage folder.
  static std::filesystem::path LogPathFor(const std::string& storageFolder);
  // The first run's settings (RootPath empty): the four folders below
  // `dataDir` and the page folder below the program folder.
  static void FillFirstRunSettings(SettingsRecord& settings, const std::filesystem::path& dataDir,
                                   const std::filesystem::path& programDir);

  // Why start-up ended; for the program's exit code and the tests.
  enum class Ended { NotYet, NoImageLibrary, SecondInstance, NoControlChannel, SignupCanceled, UpdateStarted,
                     ExitRequested, MainWindowClosed };
  Ended ended() const { return ended_; }

 private:
  bool End(Ended why);

  AgentAppSeams seams_;
  AgentAppOptions options_;
  bool imageLibraryLoaded_ = false;
  std::unique_ptr<platform::ControlServer> control_;
  std::atomic<bool> exitRequested_{false};
  Ended ended_ = Ended::NotYet;
};
