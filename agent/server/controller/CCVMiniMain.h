// The server controller: one server run of the agent. It maps a port by
// UPnP when asked, starts the local listener, signs in to the relay with
// retries, starts the relay listeners, reports its state to the main window,
// waits for a stop, tears everything down, and signs in again after the
// relay link drops.
//
// When ServerThread returns, every thread the controller started has been
// joined (connection threads are never joined; they hold the context).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "agent/server/controller/UpnpPortMapping.h"
#include "platform/relay/VNStack.h"
#include "platform/sync/Clock.h"
#include "platform/sync/Event.h"

class AgentWindow;
class LocalWebServer;
class ServerContext;
class SettingsRecord;
class TicketMap;
class WebServer;

// What the desktop agent leaves at the defaults and tests or the runner set.
struct ControllerOptions {
  // Every wait of the run given in seconds goes through it.
  platform::Clock* clock = &platform::Clock::System();
  UpnpOptions upnp;
  // The local listener.
  std::string localBindAddress;
  uint16_t localPort = 8080;
  int acceptWaitMs = 2000;
  // Empty: the folder of the running program.
  std::string programFolder;
  // Replaces the plug-in folder the context is given (tests, the runner).
  std::string pluginFolder;
  // The relay SDK object; the process-wide one unless set.
  std::function<IVeyanetSdk*()> sdk;
  int relayTimeoutMs = 10000;
  // Desktop search chosen in the settings: the run keeps the index current
  // (the tests of other parts and the runner's --search-index-interval 0
  // turn it off); an indexer that ended is started again after the pause.
  bool searchIndex = true;
  std::chrono::seconds searchRestartPause{10};
};

class CCVMiniMain {
 public:
  // Run status texts (status code 0, 2, 1).
  static constexpr const char* kNotAvailable = "利用できません";
  static constexpr const char* kAvailable = "利用できます";
  static constexpr const char* kStopped = "利用できません。";
  static constexpr const char* kGaveUp = "使用不能です。ネットワークが切断されています。";

  CCVMiniMain(AgentWindow* window, SettingsRecord* settings, std::string language, std::string localAddress,
              bool upnp, std::shared_ptr<TicketMap> tickets, ControllerOptions options = {});
  virtual ~CCVMiniMain();
  CCVMiniMain(const CCVMiniMain&) = delete;
  CCVMiniMain& operator=(const CCVMiniMain&) = delete;

  // 1 when the run ended by a stop request, 0 when the start failed.
  int ServerThread();
  void TerminateServer();
  // The signed-in SDK object, or none with `error` set to the relay code.
  IVeyanetSdk* RelaySignIn(const std::string& password, const std::string& broker, const std::string& account,
                           const std::string& antioverlap, int& error);
  void DisconnectWatcher();
  static void OnRelayDisconnect(void* controller);

  // The main window's stop request; it holds until the run has ended.
  void RequestStop();
  bool StopRequested() const { return stop_; }
  // The port the local listener listens on; 0 while none runs.
  uint16_t LocalPort() const { return localPort_; }
  // The text RelaySignIn left for the last failure.
  const std::string& SignInErrorText() const { return signInError_; }

  std::shared_ptr<ServerContext> context;

 private:
  enum class Round { Running, Stopped, Failed };

  void Send(uint32_t message, uintptr_t wParam, const std::string& text);
  void MapUpnpPort();
  bool StartLocalListener();
  Round SignInLoop(int& attemptsLeft, std::chrono::milliseconds delay);
  bool StartRelayListeners();
  // Pins an SSH relay's host key: for the rest of the run and in the profile.
  void RecordHostKey(const std::string& entry);
  // Sleeps on the clock; false when a stop was requested meanwhile.
  bool Pause(std::chrono::milliseconds duration);
  void JoinWatcher();

  IVeyanetSdk* sdk_ = nullptr;
  AgentWindow* window_;
  SettingsRecord* settings_;
  std::string language_;
  std::string localAddress_;  // the local IPv4 address followed by ":8080"
  std::string upnpAddress_;
  bool upnp_;
  std::shared_ptr<TicketMap> tickets_;
  ControllerOptions options_;
  platform::Clock& clock_;

  std::unique_ptr<LocalWebServer> local_;
  std::unique_ptr<WebServer> relay80_;
  std::unique_ptr<WebServer> relay8080_;

  std::atomic<uint16_t> localPort_{0};
  std::atomic<bool> stop_{false};         // the main window's request
  std::atomic<bool> linkDropped_{false};  // set by the watcher
  std::atomic<bool> reconnect_{false};
  std::atomic<bool> terminating_{false};  // our own disconnect is under way
  platform::Event wake_{platform::Event::Reset::Manual};
  platform::Event disconnected_{platform::Event::Reset::Manual};
  std::thread watcher_;
  std::string signInError_;
  std::string failureText_;  // status text of a start that failed in sign-in
  std::string recordedHostKey_;  // an SSH relay's key pinned by this run
};
