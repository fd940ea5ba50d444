// The desktop agent's start-up and exit order with its windows as seams, the
// first run's folders, and the messages of the control channel.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/app/startup/CCVAgentApp.h"
#include "agent/settings/SettingsRecord.h"
#include "platform/control/ControlChannel.h"

namespace {

namespace fs = std::filesystem;

// Keeps step names in the order the seams were called. Joining them into one string lets a single
// comparison catch a missing, extra or misplaced step: {"image", "unload"} gives "image,unload",
// and no steps give "".
struct Trace {
  std::vector<std::string> steps;
  std::string Joined() const {
    std::string out;
    for (const auto& s : steps) out += (out.empty() ? "" : ",") + s;
    return out;
  }
};

// Gives each test its own folder tree, profile and channel folder. The channel names in options_
// stay at their defaults, which is why the tests can send to "Corvane" and "Corvane@Agent"
// directly.
class CCVAgentAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "run");
    // The data folder is deliberately not made here: the first run has to create it, and another
    // test checks that it stays absent.
    fs::create_directories(dir_ / "program");
    setenv("CORVANE_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    options_.programDir = dir_ / "program";
    options_.profilePath = dir_ / "profile.ini";
    options_.dataDir = dir_ / "data" / "Corvane" / "Agent";
  }
  void TearDown() override {
    unsetenv("CORVANE_RUNTIME_DIR");
    fs::remove_all(dir_);
  }

  // Seams that write each step to `trace`, with the results given.
  AgentAppSeams Seams(Trace& trace, bool imageOk = true, int signup = kSignupComplete, int update = 0) {
    // The lambdas hold `trace` by reference, so it must outlive the app that gets these seams. The
    // results are captured by value because the parameters are gone once this function returns.
    AgentAppSeams s;
    s.loadImageLibrary = [&trace, imageOk](const fs::path& path) {
      // A relative path is recorded under another name, so it breaks every expected trace that
      // begins with "image".
      trace.steps.push_back(path.is_absolute() ? "image" : "image-relative");
      return imageOk;
    };
    s.unloadImageLibrary = [&trace] { trace.steps.push_back("unload"); };
    s.signup = [&trace, signup](SettingsRecord& settings) {
      trace.steps.push_back("signup");
      if (signup == kSignupComplete) {
        settings.account = "owner@example.com";
        settings.password = "secret";
      }
      return signup;
    };
    s.updateCheck = [&trace, update](SettingsRecord&) {
      trace.steps.push_back("update");
      return update;
    };
    s.runMainWindow = [&trace](SettingsRecord&) { trace.steps.push_back("main"); };
    s.freeAllSessions = [&trace] { trace.steps.push_back("sessions"); };
    s.destroyMainWindow = [&trace] { trace.steps.push_back("destroy"); };
    return s;
  }

  // With folders, the stored root path is not empty, so InitInstance skips its first-run branch.
  // The upload and public_html folders stay empty, and nothing is created on disk for "mine" until
  // the log step makes the store folder.
  void WriteProfile(const std::string& account, const std::string& password, bool withFolders) {
    SettingsRecord settings;
    settings.profilePath = options_.profilePath;
    settings.account = account;
    settings.password = password;
    if (withFolders) {
      settings.rootPath = (dir_ / "mine").string();
      settings.mappingDirMyStorage = (dir_ / "mine" / "store").string();
    }
    ASSERT_TRUE(settings.Save());
  }

  // Short: the channel's socket path below it must fit a socket address.
  fs::path dir_ = fs::temp_directory_path() / ("agent-app-" + std::to_string(getpid()) + "-" + std::to_string(++count_));
  // Raised by the initializer of dir_, so two fixtures in one process get different folders; the
  // process id keeps parallel test processes apart.
  static inline int count_ = 0;
  AgentAppOptions options_;
};

// Each row stops start-up at a different step, and the trace shows what still ran. When the image
// library fails, "unload" is missing because ExitInstance unloads only what was loaded, and the
// code is 1. A canceled signup still ends with code 0.
TEST_F(CCVAgentAppTest, StartUpAndExitRunInOrderAndEndAtTheRightStep) {
  struct Case {
    const char* what;
    bool account, imageOk;
    int signup, update;
    const char* trace;
    CCVAgentApp::Ended ended;
    int code;
  } cases[] = {
      {"account stored", true, true, kSignupComplete, 0, "image,update,main,sessions,destroy,unload",
       CCVAgentApp::Ended::MainWindowClosed, 0},
      {"signup made one", false, true, kSignupComplete, 0, "image,signup,update,main,sessions,destroy,unload",
       CCVAgentApp::Ended::MainWindowClosed, 0},
      {"signup canceled", false, true, 1, 0, "image,signup,unload", CCVAgentApp::Ended::SignupCanceled, 0},
      {"installer started", true, true, kSignupComplete, kUpdateInstallerStarted, "image,update,unload",
       CCVAgentApp::Ended::UpdateStarted, 0},
      {"no image library", true, false, kSignupComplete, 0, "image", CCVAgentApp::Ended::NoImageLibrary, 1},
  };
  for (const auto& c : cases) {
    fs::remove(options_.profilePath);
    WriteProfile(c.account ? "owner@example.com" : "", c.account ? "secret" : "", true);
    Trace trace;
    // The app is still in scope when the name is taken again below, so the release has to come
    // from ExitInstance and not from the destructor.
    CCVAgentApp app(Seams(trace, c.imageOk, c.signup, c.update), options_);
    EXPECT_EQ(app.Run(), c.code) << c.what;
    EXPECT_EQ(trace.Joined(), c.trace) << c.what;
    EXPECT_EQ(app.ended(), c.ended) << c.what;
    // The channel is released at exit: the name can be taken again.
    EXPECT_TRUE(platform::ControlServer::Listen("Corvane", "Corvane@Agent", [](auto&) {
      // The server made here is a temporary that dies with this statement, which leaves the name
      // free for the next row.
      return platform::ControlAnswer{true, ""};
    })) << c.what;
  }
}

// Either value being empty is enough to start the signup. The result 1 is not kSignupComplete, so
// neither the update check nor the main window follows.
TEST_F(CCVAgentAppTest, AnAccountWithoutPasswordRunsTheSignupAgain) {
  WriteProfile("owner@example.com", "", true);
  Trace trace;
  CCVAgentApp app(Seams(trace, true, 1), options_);
  app.Run();
  EXPECT_EQ(trace.Joined(), "image,signup,unload");
}

TEST_F(CCVAgentAppTest, TheFirstRunSavesTheFoldersAndMakesThemPrivateBeforeTheLog) {
  Trace trace;
  // No profile is written in this test, so the root path loads empty and the first-run branch is
  // taken.
  AgentAppSeams seams = Seams(trace);
  fs::path store = options_.dataDir / "RootDir" / "MyStorage";
  // Replacing this seam drops "main" from the trace. Reading the profile again from disk in here
  // shows that the settings were saved before the main window opened, not just filled in memory.
  seams.runMainWindow = [&](SettingsRecord& settings) {
    EXPECT_EQ(settings.mappingDirMyStorage, store.string());
    SettingsRecord saved;
    saved.profilePath = options_.profilePath;
    saved.Load();
    EXPECT_EQ(saved.rootPath, (options_.dataDir / "RootDir").string());
    EXPECT_EQ(saved.mappingDirMyStorage, store.string());
    EXPECT_EQ(saved.mappingDirPublicHtml, (options_.dataDir / "RootDir" / "public_html").string());
    EXPECT_EQ(saved.mappingDirUpload, (options_.dataDir / "RootDir" / "Upload").string());
    EXPECT_EQ(saved.authPath, (options_.programDir / "auth").string());
  };
  CCVAgentApp app(std::move(seams), options_);
  app.Run();
  EXPECT_EQ(trace.Joined(), "image,signup,update,sessions,destroy,unload");
  for (const fs::path& folder : {options_.dataDir, options_.dataDir / "RootDir", store,
                                 options_.dataDir / "RootDir" / "public_html", options_.dataDir / "RootDir" / "Upload"}) {
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
    // The mask removes the file type bits, leaving only the permissions to compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  // The log went to the storage folder from its first line on.
  std::ifstream log(store / "cvagent.log");
  std::string first;
  ASSERT_TRUE(std::getline(log, first));
  EXPECT_NE(first.find("SignUp Complete."), std::string::npos) << first;
}

// A stored root path alone turns the first-run branch off: the empty upload folder is not filled
// in, and the data folder is never made.
TEST_F(CCVAgentAppTest, StoredFoldersAreNotRewritten) {
  WriteProfile("owner@example.com", "secret", true);
  Trace trace;
  AgentAppSeams seams = Seams(trace);
  seams.runMainWindow = [&](SettingsRecord& settings) {
    EXPECT_EQ(settings.rootPath, (dir_ / "mine").string());
    EXPECT_TRUE(settings.mappingDirUpload.empty());
  };
  CCVAgentApp app(std::move(seams), options_);
  app.Run();
  EXPECT_FALSE(fs::exists(options_.dataDir));
  EXPECT_TRUE(fs::exists(dir_ / "mine" / "store" / "cvagent.log"));
}

TEST_F(CCVAgentAppTest, ASecondStartShowsTheFirstAndEnds) {
  WriteProfile("owner@example.com", "secret", true);
  Trace first, second;
  std::atomic<int> shown{0};
  AgentAppSeams seams = Seams(first);
  seams.show = [&] { ++shown; };
  seams.runMainWindow = [&](SettingsRecord&) {
    // Runs while the first app is inside its main window and so still holds the channel. The
    // second loads the image library before it finds the name taken, hence "image,unload" in its
    // trace.
    CCVAgentApp again(Seams(second), options_);
    EXPECT_EQ(again.Run(), 0);
    EXPECT_EQ(again.ended(), CCVAgentApp::Ended::SecondInstance);
  };
  CCVAgentApp app(std::move(seams), options_);
  app.Run();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(second.Joined(), "image,unload");
  EXPECT_EQ(app.ended(), CCVAgentApp::Ended::MainWindowClosed);
}

TEST_F(CCVAgentAppTest, ControlMessagesShowOrEndAndOthersAreRefused) {
  WriteProfile("owner@example.com", "secret", true);
  Trace trace;
  std::atomic<int> shown{0}, exits{0};
  AgentAppSeams seams = Seams(trace);
  seams.show = [&] { ++shown; };
  seams.exit = [&] { ++exits; };
  seams.runMainWindow = [&](SettingsRecord&) {
    auto show = platform::SendControlMessage("Corvane", "Corvane@Agent", {"show", ""});
    ASSERT_TRUE(show && show->ok);
    auto other = platform::SendControlMessage("Corvane", "Corvane@Agent", {"open-shortcut", "x"});
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->ok);
    auto exit = platform::SendControlMessage("Corvane", "Corvane@Agent", {"exit", ""});
    ASSERT_TRUE(exit && exit->ok);
    // Another user's program is refused: it never reaches the agent.
    if (geteuid() == 0) {
      // Changing the user needs root, so this part is skipped otherwise. The child leaves with
      // _exit, so that it doesn't run the parent's test clean-up.
      pid_t child = fork();
      if (child == 0) {
        if (setuid(65534) != 0) _exit(2);
        // The child's code is 0 when no answer came, 1 when one did, and 2 when the user could not
        // be changed.
        _exit(platform::SendControlMessage("Corvane", "Corvane@Agent", {"exit", ""}) ? 1 : 0);
      }
      int status = 0;
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  };
  CCVAgentApp app(std::move(seams), options_);
  app.Run();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(exits, 1);
}

// The flag is set before the answer goes back, so InitInstance sees it as soon as the update check
// returns. Sessions and window are not torn down, since the main window step was never reached.
TEST_F(CCVAgentAppTest, AnExitDuringTheUpdateCheckEndsBeforeTheMainWindow) {
  WriteProfile("owner@example.com", "secret", true);
  Trace trace;
  AgentAppSeams seams = Seams(trace);
  seams.updateCheck = [&](SettingsRecord&) {
    trace.steps.push_back("update");
    auto answer = platform::SendControlMessage("Corvane", "Corvane@Agent", {"exit", ""});
    EXPECT_TRUE(answer && answer->ok);
    return 0;
  };
  CCVAgentApp app(std::move(seams), options_);
  app.Run();
  EXPECT_EQ(trace.Joined(), "image,update,unload");
  EXPECT_EQ(app.ended(), CCVAgentApp::Ended::ExitRequested);
}

TEST_F(CCVAgentAppTest, ASocketLeftByADeadAgentIsReplaced) {
  WriteProfile("owner@example.com", "secret", true);
  fs::path socketPath = platform::ControlSocketPath("Corvane", "Corvane@Agent");
  fs::create_directories(socketPath.parent_path());
  fs::permissions(socketPath.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Closing the descriptor does not remove the file that bind made, so the app finds the path
  // occupied with no one to answer "show". Without replacing it, start-up would end in
  // NoControlChannel.
  close(fd);  // the socket file stays, nobody listens
  Trace trace;
  CCVAgentApp app(Seams(trace), options_);
  app.Run();
  EXPECT_EQ(app.ended(), CCVAgentApp::Ended::MainWindowClosed);
}

}  // namespace
