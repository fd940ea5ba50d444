#include "agent/server/controller/CCVMiniMain.h"

#include <filesystem>
#include <system_error>

#include "agent/server/actions/DesktopSearch.h"
#include "agent/server/access/Permission.h"
#include "agent/server/actions/PluginAction.h"
#include "agent/server/controller/AgentWindow.h"
#include "agent/server/core/AgentLog.h"
#include "agent/server/core/MemoryLimits.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/core/ServerUtils.h"
#include "agent/server/http/HttpConnection.h"
#include "agent/server/net/AccessWindow.h"
#include "agent/server/net/LocalWebServer.h"
#include "agent/server/net/TVNSocket.h"
#include "agent/settings/SettingsRecord.h"
#include "platform/relay/RelayLink.h"
#include "platform/relay/RelayProtocol.h"

namespace {

using std::chrono::milliseconds;

constexpr int kSignInAttempts = 16;
constexpr int kUnlimited = -1;
constexpr milliseconds kRetryDelay{2000};
constexpr milliseconds kReconnectDelay{60000};
constexpr milliseconds kReconnectPause{30000};
constexpr milliseconds kUpnpRetryDelay{200};
constexpr int kUpnpAttempts = 5;
constexpr milliseconds kStopPoll{100};
constexpr size_t kMaxAnsiField = 64;
// An SSH relay's address carries its two forwarded ports as well: cut to 64
// bytes it would name another relay.
constexpr size_t kMaxSshAddress = 1023;
constexpr size_t kMaxAntioverlap = 256;

std::string ProgramFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

// The text in the ANSI code page, cut to `limit` bytes; a text without an
// ANSI form is handed on as it is.
std::string Ansi(const std::string& text, size_t limit) {
  std::string ansi = ToMultiByte(text, CodePage::Ansi).value_or(text);
  if (ansi.size() > limit) ansi.resize(limit);
  return ansi;
}

// The part before the first ":".
std::string HostPart(const std::string& address) { return address.substr(0, address.find(':')); }

bool UsableMapping(const std::string& result) {
  return !result.empty() && result.find("0.0.0.0") == std::string::npos &&
         result.find("127.0.0.") == std::string::npos;
}

}  // namespace

CCVMiniMain::CCVMiniMain(AgentWindow* window, SettingsRecord* settings, std::string language,
                         std::string localAddress, bool upnp, std::shared_ptr<TicketMap> tickets,
                         ControllerOptions options)
    : context(std::make_shared<ServerContext>()),
      window_(window),
      settings_(settings),
      language_(language.empty() ? "ja" : std::move(language)),
      localAddress_(std::move(localAddress)),
      upnpAddress_(localAddress_),
      upnp_(upnp),
      tickets_(std::move(tickets)),
      options_(std::move(options)),
      clock_(*options_.clock) {
  context->mainWindow = window;
}

CCVMiniMain::~CCVMiniMain() {
  RequestStop();
  if (sdk_) TerminateServer();
  JoinWatcher();
}

void CCVMiniMain::RequestStop() {
  stop_ = true;
  wake_.Set();
}

void CCVMiniMain::Send(uint32_t message, uintptr_t wParam, const std::string& text) {
  if (window_) window_->SendAgentMessage(message, wParam, text);
}

bool CCVMiniMain::Pause(milliseconds duration) {
  // In slices, so that a stop ends the wait within one of them.
  while (duration.count() > 0 && !stop_) {
    milliseconds slice = std::min(duration, kStopPoll);
    clock_.SleepFor(slice);
    duration -= slice;
  }
  return !stop_;
}

int CCVMiniMain::ServerThread() {
  LimitIdleMemory();
  WriteLog(LOG_EVENT, "ServerThread Start.");
  Send(WM_AGENT_SERVERSTATE, 0, "Connect");
  std::string folder = options_.programFolder.empty() ? ProgramFolder() : options_.programFolder;
  PrepareServerPaths(*context, *settings_, folder, tickets_, language_);
  ApplyAccessLimits(*context);
  if (!options_.pluginFolder.empty()) context->pluginFolder = options_.pluginFolder;
  LoadPlugins(*context);
  // The desktop index follows the shared folders for as long as the run lasts.
  auto searchIndex =
      StartDesktopSearchMaintenance(*settings_, options_.searchIndex, options_.searchRestartPause);

  int attemptsLeft = kSignInAttempts;
  milliseconds delay = kRetryDelay;
  for (;;) {
    // After a relay disconnect the whole local side comes back as well.
    MapUpnpPort();
    if (!StartLocalListener()) {
      TerminateServer();
      WriteLog(LOG_EVENT, "LocalWebServer 8080port start failed");
      return 0;
    }
    WriteLog(LOG_EVENT, "LocalWebServer 8080port start");

    Round round = SignInLoop(attemptsLeft, delay);
    if (round == Round::Stopped) return 0;
    if (round == Round::Failed) {
      TerminateServer();
      // The stop sequence leaves "not available"; the reason of the failure is what stays.
      context->SetStatus(1, failureText_);
      WriteLog(LOG_EVENT, "Critical Error.");
      return 0;
    }
    if (!StartRelayListeners()) {
      if (attemptsLeft != kUnlimited) return 0;
      // Signing in again after the link dropped, the relay may still hold
      // the ports of the session that was lost (an SSH server keeps a dead
      // session until its own time-outs end it): tried again like a refused
      // sign-in.
      if (!Pause(delay)) return 1;
      WriteLog(LOG_EVENT, "retry start.");
      Send(WM_AGENT_SERVERSTATE, 0, "Connect");
      continue;
    }

    while (!stop_ && !linkDropped_) wake_.WaitFor(kStopPoll);
    TerminateServer();
    if (!reconnect_) return 1;

    reconnect_ = false;
    linkDropped_ = false;
    // The wake event stays set until reset: left set, the next round's wait
    // would return at once, again and again.
    wake_.Reset();
    if (!Pause(kReconnectPause)) return 1;
    WriteLog(LOG_EVENT, "retry start.");
    Send(WM_AGENT_SERVERSTATE, 0, "Connect");
    attemptsLeft = kUnlimited;
    delay = kReconnectDelay;
  }
}

void CCVMiniMain::MapUpnpPort() {
  if (!upnp_) return;
  std::string local = HostPart(localAddress_);
  for (int attempt = 0; attempt < kUpnpAttempts && !stop_; ++attempt) {
    if (attempt > 0) clock_.SleepFor(kUpnpRetryDelay);
    std::string result;
    AddPortMapping(local, result, options_.upnp);
    if (UsableMapping(result)) {
      upnpAddress_ = result;
      WriteLog(LOG_EVENT, "UPnP - IP is %s.", result.c_str());
      Send(WM_AGENT_WEBDAVINFO, 0, "none@" + result);
      return;
    }
    // A mapping the gateway made but that nobody can use must not stay behind.
    if (!result.empty()) RemovePortMapping(result, options_.upnp);
  }
}

bool CCVMiniMain::StartLocalListener() {
  UpnpAccessWindow();  // exists from the first run on, for connections of any run
  local_ = std::make_unique<LocalWebServer>(context, &MakeLocalConnection);
  local_->bindAddress = options_.localBindAddress;
  local_->port = options_.localPort;
  local_->acceptWaitMs = options_.acceptWaitMs;
  if (!local_->Start()) return false;
  localPort_ = local_->BoundPort();
  return true;
}

CCVMiniMain::Round CCVMiniMain::SignInLoop(int& attemptsLeft, milliseconds delay) {
  const auto& relay = settings_->relay;
  for (;;) {
    if (stop_) {
      TerminateServer();
      return Round::Stopped;
    }
    WriteLog(LOG_EVENT, "VN-Connect start");
    WriteLog(LOG_RELAY_DETAIL, "VNAccount(%s) BrokerURL(%s)", relay.account.c_str(), relay.broker.c_str());
    int error = 0;
    IVeyanetSdk* sdk = RelaySignIn(relay.password, relay.broker, relay.account, relay.antioverlap, error);
    if (sdk) {
      sdk_ = sdk;
      return Round::Running;
    }
    WriteLog(LOG_EVENT, "Error: %s(%d)", signInError_.c_str(), error);
    // Signing in again after the link dropped, a relay that cannot be
    // reached yet (an SSH server that is down answers 33 or 24) is passing
    // trouble too: only a refused account ends those attempts.
    const bool passing = attemptsLeft == kUnlimited ? error != VN_ERROR_AUTH
                                                    : error >= 6 && error <= 20 && error != VN_ERROR_AUTH;
    if (passing) {
      if (attemptsLeft != kUnlimited && --attemptsLeft <= 0) {
        WriteLog(LOG_EVENT, "Gave up connection.");
        failureText_ = kGaveUp;
        return Round::Failed;
      }
      WriteLog(LOG_EVENT, "VN_ERROR_RETRY_OK.");
      Pause(delay);
      continue;
    }
    if (error == VN_ERROR_AUTH) {
      WriteLog(LOG_EVENT, "%s Can't use account.", relay.account.c_str());
      failureText_.clear();
    } else {
      failureText_ = signInError_;
    }
    return Round::Failed;
  }
}

bool CCVMiniMain::StartRelayListeners() {
  JoinWatcher();
  disconnected_.Reset();
  sdk_->SetDisconnectCallback(&CCVMiniMain::OnRelayDisconnect, this);
  watcher_ = std::thread([this] { DisconnectWatcher(); });
  std::string relayAddress = FromMultiByte(sdk_->GetRelayAddress(), CodePage::Ansi).value_or("");
  context->SetRelayAddress(relayAddress);
  context->SetUpnpAddress(upnpAddress_);
  WriteLog(LOG_RELAY_DETAIL, "VNIPAddr：%s", relayAddress.c_str());

  struct Listener {
    std::unique_ptr<WebServer>& slot;
    uint16_t port;
    bool wanted;
    const char* failed;
    const char* started;
  } listeners[] = {
      {relay80_, 80, settings_->publicAccess, "WebServer 80port listening Failed.",
       "WebServer 80port listening Server Start."},
      {relay8080_, 8080, true, "WebServer 8080port listening Failed.",
       "8080 listening listening Server Start."},
  };
  for (auto& l : listeners) {
    if (!l.wanted) continue;
    l.slot = std::make_unique<WebServer>(sdk_, context, l.port, &MakeLocalConnection);
    l.slot->acceptWaitMs = options_.acceptWaitMs;
    if (!l.slot->Listen(l.port) || !l.slot->StartAcceptLoop()) {
      WriteLog(LOG_EVENT, "%s", l.failed);
      TerminateServer();
      return false;
    }
    WriteLog(LOG_EVENT, "%s", l.started);
  }
  context->SetStatus(2, kAvailable);
  Send(WM_AGENT_SERVERSTATE, 0, "Logout");
  Send(WM_AGENT_SERVERSTATE, 1, HostPart(upnpAddress_) + "/" + relayAddress);
  return true;
}

IVeyanetSdk* CCVMiniMain::RelaySignIn(const std::string& password, const std::string& broker,
                                      const std::string& account, const std::string& antioverlap,
                                      int& error) {
  // Sixteen random bytes from the system's secure source when the setting has none.
  std::string id = antioverlap.empty() ? platform::relay::RandomHex(16) : Ansi(antioverlap, kMaxAntioverlap);
  IVeyanetSdk* sdk = options_.sdk ? options_.sdk() : VeyanetCreator::CreateSingletonSdk();
  sdk->Initialize(3);
  sdk->SetNetworkTimeout(options_.relayTimeoutMs);
  sdk->SetBrokerUrl(
      Ansi(broker, platform::relay::IsSshAddress(broker) ? kMaxSshAddress : kMaxAnsiField).c_str());
  sdk->SetCipherList("AES128-SHA");
  sdk->SetAccount(Ansi(account, kMaxAnsiField).c_str());
  sdk->SetPassword(Ansi(password, kMaxAnsiField).c_str());
  sdk->SetFlagA(1);
  sdk->SetFlagB(1);
  sdk->SetFlagC(1);
  sdk->SetAntioverlap(id.c_str());
  sdk->SetKeyFile(Ansi(settings_->relayKeyFile, kMaxSshAddress).c_str());
  const std::string pinned = recordedHostKey_.empty() ? settings_->relayHostKey : recordedHostKey_;
  sdk->SetKnownHost(pinned.c_str());
  if (sdk->Connect()) {
    std::string entry = sdk->GetKnownHost();
    if (!entry.empty() && entry != pinned) RecordHostKey(entry);
    return sdk;
  }
  error = sdk->GetLastError();
  if (error == VN_ERROR_SRV_CRT && !sdk->GetKnownHost().empty())
    WriteLog(LOG_EVENT, "Relay host key changed: %s (recorded %s); sign-in refused.",
             sdk->GetKnownHost().c_str(), pinned.c_str());
  switch (error) {
    case VN_ERROR_SESSION_ERROR:
      signInError_ = "通信エラーが発生しました。";
      break;
    case VN_ERROR_SAME_USER_CONN:
      signInError_ = "同一アカウントが使用されています。";
      break;
    case VN_ERROR_AUTH:
      signInError_ = "アカウント、またはパスワードが違います";
      break;
    default: {
      const char* name = VNErrorName(error);
      signInError_ = name ? name : "VN_ERROR_UNKNOWN_CODE(" + std::to_string(error) + ")";
    }
  }
  return nullptr;
}

void CCVMiniMain::RecordHostKey(const std::string& entry) {
  WriteLog(LOG_EVENT, "Relay host key recorded on first sign-in: %s", entry.c_str());
  // The run's own copy: the record belongs to the user interface thread.
  recordedHostKey_ = entry;
  // Only this key goes into the profile: the record may hold values the
  // run was given in place of the profile's (the runner's options).
  if (settings_->profilePath.empty()) return;
  SettingsRecord stored;
  stored.profilePath = settings_->profilePath;
  if (!stored.Load()) return;
  stored.relayHostKey = entry;
  if (!stored.Save())
    WriteLog(LOG_EVENT, "The relay host key could not be saved in %s.", stored.profilePath.c_str());
}

void CCVMiniMain::OnRelayDisconnect(void* controller) {
  static_cast<CCVMiniMain*>(controller)->disconnected_.Set();
}

void CCVMiniMain::DisconnectWatcher() {
  disconnected_.Wait();
  // Our own stop sequence ends the link too; only a drop nobody asked for
  // leads to a new sign-in.
  if (stop_ || terminating_) return;
  WriteLog(LOG_EVENT, "Unexpected disconnect.");
  reconnect_ = true;
  linkDropped_ = true;
  wake_.Set();
}

void CCVMiniMain::JoinWatcher() {
  if (!watcher_.joinable()) return;
  if (!sdk_) disconnected_.Set();  // nothing will signal it any more
  watcher_.join();
}

void CCVMiniMain::TerminateServer() {
  WriteLog(LOG_EVENT, "Server Terminate start.");
  Send(WM_AGENT_SERVERSTATE, 0, "Disconnect");
  localPort_ = 0;
  if (local_) {
    local_->Shutdown(2);  // ends the accept wait at once
    local_->Stop();
    local_.reset();
  }
  for (auto* slot : {&relay80_, &relay8080_}) {
    if (*slot) {
      (*slot)->Stop();
      slot->reset();
    }
  }
  if (upnpAddress_ != localAddress_) {
    std::string port = upnpAddress_.substr(upnpAddress_.find(':') + 1);
    RemovePortMapping(upnpAddress_, options_.upnp);
    WriteLog(LOG_EVENT, "UPnP - Close port(%s).", port.c_str());
    Send(WM_AGENT_WEBDAVINFO, 0, "visible");
    upnpAddress_ = localAddress_;
  }
  Send(WM_AGENT_SERVERSTATE, 0, "Login");
  context->SetStatus(0, kStopped);
  if (sdk_) {
    terminating_ = true;
    sdk_->Disconnect();  // the watcher sees the disconnect and ends
    sdk_->SetDisconnectCallback(nullptr, nullptr);
    sdk_ = nullptr;
    JoinWatcher();
    terminating_ = false;
  }
}
