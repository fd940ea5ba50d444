// corvane-runner: the agent's server engine without its window. It loads the
// settings from a profile.ini and prints the messages the main window would
// get, until SIGINT or SIGTERM. With a relay broker (from the profile or
// --broker) it runs a whole server run through the controller: local
// listener, relay sign-in with its retries, relay listeners, signing in
// again after the link drops. Without one it serves the local listener only.
// Like the agent, it loads the image library first (thumbnails of pictures)
// and ends when that fails. Standing in for the main window, it opens the
// access log for the run when the profile enables it. With --set-owner it
// only stores the owner's account and password in the profile.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "agent/server/access/Permission.h"
#include "agent/server/access/TicketMap.h"
#include "agent/server/actions/AccessLog.h"
#include "agent/server/actions/DesktopSearch.h"
#include "agent/server/actions/PluginAction.h"
#include "agent/server/actions/Thumbnail.h"
#include "agent/server/controller/AgentWindow.h"
#include "agent/server/controller/CCVMiniMain.h"
#include "agent/server/core/AgentLog.h"
#include "agent/server/core/MemoryLimits.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/core/ServerUtils.h"
#include "agent/server/http/HttpConnection.h"
#include "agent/server/net/LocalWebServer.h"
#include "agent/settings/SettingsRecord.h"
#include "imagelib/ImageLibraryLoader.h"
#include "platform/fs/Locations.h"

namespace {

const char* kUsage =
    "usage: corvane-runner [--profile FILE] [--port N] [--bind ADDRESS] [--log FILE]\n"
    "                      [--program-dir DIR] [--plugin-folder DIR] [--lang CODE]\n"
    "                      [--broker HOST:PORT | --broker ssh://HOST[:PORT]/?port80=N&port8080=M]\n"
    "                      [--relay-account NAME] [--relay-password-file FILE] [--relay-key-file FILE]\n"
    "                      [--upnp-url URL] [--image-library FILE | --no-image-library]\n"
    "                      [--search-index-interval N] [--send-timeout MS] [--allow-root]\n"
    "       corvane-runner [--profile FILE] --set-owner ACCOUNT   (the password on standard input)\n"
    "  --profile      the agent's settings (default: the agent's own profile.ini)\n"
    "  --port         TCP port of the local listener (default 8080; 0 picks a free one)\n"
    "  --bind         address to listen on (default: every local address)\n"
    "  --log          the agent log (default: cvagent.log beside the profile)\n"
    "  --broker, --relay-account, --relay-password-file, --relay-key-file\n"
    "                 the relay sign-in, in place of the profile's [VNInfo]: the\n"
    "                 project's broker (HOST:PORT), or an SSH server whose remote\n"
    "                 forwards of its ports N and M are the relay ports 80 and 8080\n"
    "                 (the account is the SSH user, the password its password, or\n"
    "                 a private key file signs in; its host key is pinned in the\n"
    "                 profile's [VNInfo] HostKey on the first sign-in)\n"
    "  --upnp-url     the gateway's description URL for the UPnP mapping (the runner\n"
    "                 never searches the network for one)\n"
    "  --image-library  the image library for thumbnails (default: libLacquer.so,\n"
    "                 looked for beside the runner first); the runner ends when it\n"
    "                 cannot be loaded\n"
    "  --no-image-library  serve without thumbnails (pictures are sent as they are)\n"
    "  --search-index-interval N  with desktop search on, the index follows the mapped\n"
    "                 and mail folders while the server runs (Recoll's real-time\n"
    "                 indexer); one that ended is started again after N seconds\n"
    "                 (default 10; 0: the runner does not index)\n"
    "  --send-timeout MS  a peer that takes no byte of an answer for MS milliseconds\n"
    "                 loses its connection (default 60000)\n"
    "  --allow-root   run even as root (refused otherwise: the owner would reach every\n"
    "                 file of the machine)\n"
    "  --set-owner    store the owner's account and the password read from standard\n"
    "                 input (its first line; stored scrambled) in the profile, and end\n";

// Prints what the main window would be sent.
class PrintingWindow : public AgentWindow {
 public:
  void SendAgentMessage(uint32_t message, uintptr_t wParam, std::string_view text) override {
    const char* name = message == WM_AGENT_SERVERSTATE  ? "WM_AGENT_SERVERSTATE"
                       : message == WM_AGENT_WEBDAVINFO ? "WM_AGENT_WEBDAVINFO"
                                                        : "WM_AGENT";
    std::printf("%s(0x%X) wParam=%lu \"%.*s\"\n", name, message, static_cast<unsigned long>(wParam),
                static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
  }
};

struct Options {
  std::string profile, bind, log, programDir, lang, pluginFolder;
  std::string broker, relayAccount, relayPasswordFile, relayKeyFile, upnpUrl, setOwner;
  std::string imageLibrary = kImageLibraryFileName;
  bool noImageLibrary = false;
  bool allowRoot = false;
  long port = 8080;
  long searchIndexInterval = 10;
  long sendTimeoutMs = 0;
};

// The options that take a text, and the field each one fills.
const std::pair<const char*, std::string Options::*> kTextOptions[] = {
    {"--profile", &Options::profile},
    {"--bind", &Options::bind},
    {"--log", &Options::log},
    {"--program-dir", &Options::programDir},
    {"--plugin-folder", &Options::pluginFolder},
    {"--lang", &Options::lang},
    {"--broker", &Options::broker},
    {"--relay-account", &Options::relayAccount},
    {"--relay-password-file", &Options::relayPasswordFile},
    {"--relay-key-file", &Options::relayKeyFile},
    {"--upnp-url", &Options::upnpUrl},
    {"--image-library", &Options::imageLibrary},
    {"--set-owner", &Options::setOwner},
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    auto text = std::find_if(std::begin(kTextOptions), std::end(kTextOptions),
                             [&](const auto& option) { return arg == option.first; });
    if (text != std::end(kTextOptions)) {
      std::string& field = o.*(text->second);
      if (!value(field) || (text->second == &Options::imageLibrary && field.empty())) return false;
      if (text->second == &Options::setOwner && field.empty()) return false;
    } else if (arg == "--no-image-library") {
      o.noImageLibrary = true;
    } else if (arg == "--allow-root") {
      o.allowRoot = true;
    } else if (arg == "--search-index-interval") {
      std::string number;
      if (!value(number)) return false;
      char* end = nullptr;
      o.searchIndexInterval = std::strtol(number.c_str(), &end, 10);
      if (*end || o.searchIndexInterval < 0) return false;
    } else if (arg == "--send-timeout") {
      std::string number;
      if (!value(number)) return false;
      char* end = nullptr;
      o.sendTimeoutMs = std::strtol(number.c_str(), &end, 10);
      if (*end || o.sendTimeoutMs <= 0 || o.sendTimeoutMs > 3600 * 1000) return false;
    } else if (arg == "--port") {
      std::string number;
      if (!value(number)) return false;
      char* end = nullptr;
      o.port = std::strtol(number.c_str(), &end, 10);
      if (*end || o.port < 0 || o.port > 65535) return false;
    } else {
      return false;
    }
  }
  return true;
}

void Announce(const std::string& bind, uint16_t port, const SettingsRecord& settings) {
  std::string shown = bind.empty() || bind == "0.0.0.0" ? "127.0.0.1" : bind;
  std::printf("listening %s:%u\n", shown.c_str(), port);
  std::printf("Open http://%s:%u/%s/ (node \"%s\", profile %s)\n", shown.c_str(), port,
              settings.nodeName.c_str(), settings.nodeName.c_str(), settings.profilePath.c_str());
  std::fflush(stdout);
}

// The address this machine is reached at, for the messages of the main window.
std::string LocalAddress() {
  std::string address;
  GetLocalIpAddress(address);
  return address.empty() ? "127.0.0.1" : address;
}

// Connections in progress finish on their own threads; give them a moment.
void AwaitConnections() {
  for (int i = 0; i < 100 && HttpConnection::LiveCount() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::printf("stopped (%d connections still open)\n", HttpConnection::LiveCount());
  std::fflush(stdout);
}

// A whole server run, as the main window starts it; 0 after a stop signal,
// 1 when the run ended by itself (its start failed).
int RunThroughController(const Options& options, SettingsRecord& settings, const std::string& lang,
                         const std::string& programDir, std::shared_ptr<TicketMap> tickets,
                         const sigset_t& stopSignals) {
  PrintingWindow window;
  ControllerOptions controllerOptions;
  controllerOptions.localBindAddress = options.bind;
  controllerOptions.localPort = static_cast<uint16_t>(options.port);
  controllerOptions.programFolder = programDir;
  controllerOptions.pluginFolder = options.pluginFolder;
  controllerOptions.upnp.gateway.descriptionUrl = options.upnpUrl;
  controllerOptions.searchIndex = options.searchIndexInterval > 0;
  controllerOptions.searchRestartPause = std::chrono::seconds(options.searchIndexInterval);
  std::string localAddress = LocalAddress();
  CCVMiniMain controller(&window, &settings, lang, localAddress + ":8080", settings.upnp, tickets,
                         controllerOptions);
  if (options.sendTimeoutMs > 0)
    controller.context->limits.sendTimeoutMs = static_cast<int>(options.sendTimeoutMs);
  std::atomic<bool> ended{false};
  std::thread server([&] {
    controller.ServerThread();
    ended = true;
  });
  bool announced = false, signalled = false;
  const timespec tick{0, 100 * 1000 * 1000};
  while (!ended && !signalled) {
    uint16_t port = controller.LocalPort();
    if (!announced && port != 0) {
      Announce(options.bind, port, settings);
      announced = true;
    }
    signalled = sigtimedwait(&stopSignals, nullptr, &tick) > 0;
  }
  controller.RequestStop();
  server.join();
  AwaitConnections();
  return signalled ? 0 : 1;
}

std::optional<std::string> ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The image library of the whole run: its factory is handed to the server
// while it is loaded, and taken back (waiting for thumbnails being made)
// before the library is released, stopped and unloaded.
class ImageLibrary {
 public:
  ~ImageLibrary() {
    SetImageFactory(nullptr);
    loader_.Unload();
  }

  // The agent's start-up step: false, with the message printed, when the
  // library or one of its entry points is missing.
  bool Load(const std::string& fileName) {
    if (loader_.Load(fileName) != ImageLibraryLoader::Status::Loaded) {
      std::fprintf(stderr, "%s\n", loader_.FailureMessage().c_str());
      if (!loader_.detail().empty()) std::fprintf(stderr, "(%s)\n", loader_.detail().c_str());
      return false;
    }
    SetImageFactory(loader_.factory());
    return true;
  }

 private:
  ImageLibraryLoader loader_;
};

// The settings of the profile the options name (the agent's own without
// --profile).
void LoadProfile(const Options& options, SettingsRecord& settings) {
  if (options.profile.empty())
    MakeProfilePath(settings);
  else
    settings.profilePath = options.profile;
  if (!settings.Load())
    std::fprintf(stderr, "No readable settings at %s; using the defaults.\n", settings.profilePath.c_str());
}

// --set-owner: the password is the first line of standard input (typed
// without echo on a terminal); the profile keeps its other settings.
int SetOwner(const Options& options) {
  SettingsRecord settings;
  LoadProfile(options, settings);
  termios saved{};
  const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    std::fprintf(stderr, "Password for %s: ", options.setOwner.c_str());
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string password;
  bool read = static_cast<bool>(std::getline(std::cin, password));
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (!read || password.empty()) {
    std::fputs("No password on standard input; the profile is unchanged.\n", stderr);
    return 2;
  }
  settings.account = options.setOwner;
  settings.password = password;
  if (!settings.Save()) {
    std::fprintf(stderr, "Cannot save %s\n", settings.profilePath.c_str());
    return 1;
  }
  std::printf("Owner account %s set in %s\n", options.setOwner.c_str(), settings.profilePath.c_str());
  return 0;
}

// The access log of a server run, as the main window keeps it: "access.db"
// in the storage folder, open while the server runs when "AccessLog" is on.
class AccessLogForRun {
 public:
  explicit AccessLogForRun(const SettingsRecord& settings) {
    if (!settings.accessLog || settings.mappingDirMyStorage.empty()) return;
    std::filesystem::path path = std::filesystem::path(settings.mappingDirMyStorage) / "access.db";
    if (!AccessLogOpen(path, settings.accessLogRows))
      std::fprintf(stderr, "Cannot open the access log %s\n", path.c_str());
  }
  ~AccessLogForRun() { AccessLogClose(); }
  AccessLogForRun(const AccessLogForRun&) = delete;
  AccessLogForRun& operator=(const AccessLogForRun&) = delete;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!options.setOwner.empty()) return SetOwner(options);
  if (RefuseToRunAsRoot(options.allowRoot, "corvane-runner")) return 2;
  RaiseDescriptorLimit();
  LimitIdleMemory();
  // Signals are taken by sigwait below; every thread started later inherits
  // the mask, so none of them is interrupted.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // After the mask: the library's worker threads must not take the signals.
  ImageLibrary imageLibrary;
  if (!options.noImageLibrary && !imageLibrary.Load(options.imageLibrary)) return 1;

  SettingsRecord settings;
  LoadProfile(options, settings);
  LogMask = settings.logMask;
  InitLog(options.log.empty() ? settings.profilePath.parent_path() / "cvagent.log"
                              : std::filesystem::path(options.log));

  std::string lang = options.lang;
  if (lang.empty()) GetUiLanguage(lang);
  std::string programDir =
      options.programDir.empty() ? platform::Locations::ProgramDir().string() : options.programDir;
  // A profile without a web page folder of its own gets the pages installed
  // below the program folder, as the agent's first start sets it.
  if (settings.authPath.empty()) settings.authPath = (std::filesystem::path(programDir) / "auth").string();

  // The ticket store, as the main window loads it (a missing file is an
  // empty store).
  auto tickets = std::make_shared<TicketMap>(FileKey(settings.ticketKey));
  tickets->Load(settings.profilePath.parent_path() / "tickets.db");

  if (!options.broker.empty()) settings.relay.broker = options.broker;
  if (!options.relayAccount.empty()) settings.relay.account = options.relayAccount;
  if (!options.relayPasswordFile.empty()) {
    auto password = ReadFirstLine(options.relayPasswordFile);
    if (!password) {
      std::fprintf(stderr, "Cannot read the relay password from %s\n", options.relayPasswordFile.c_str());
      return 2;
    }
    settings.relay.password = *password;
  }
  if (!options.relayKeyFile.empty()) settings.relayKeyFile = options.relayKeyFile;
  AccessLogForRun accessLog(settings);
  if (!settings.relay.broker.empty())
    return RunThroughController(options, settings, lang, programDir, tickets, stopSignals);

  PrintingWindow window;
  auto context = std::make_shared<ServerContext>();
  context->mainWindow = &window;
  WriteLog(LOG_EVENT, "ServerThread Start.");
  window.SendAgentMessage(WM_AGENT_SERVERSTATE, 0, "Connect");
  PrepareServerPaths(*context, settings, programDir, tickets, lang);
  ApplyAccessLimits(*context);
  if (!options.pluginFolder.empty()) context->pluginFolder = options.pluginFolder;
  if (options.sendTimeoutMs > 0) context->limits.sendTimeoutMs = static_cast<int>(options.sendTimeoutMs);
  LoadPlugins(*context);
  // As the controller's run does: the desktop index follows the folders.
  auto searchIndex = StartDesktopSearchMaintenance(settings, options.searchIndexInterval > 0,
                                                   std::chrono::seconds(options.searchIndexInterval));

  auto listener = std::make_unique<LocalWebServer>(context, &MakeLocalConnection);
  listener->bindAddress = options.bind;
  listener->port = static_cast<uint16_t>(options.port);
  if (!listener->Start()) {
    WriteLog(LOG_EVENT, "LocalWebServer 8080port start failed");
    std::fprintf(stderr, "Cannot listen on %s:%ld: %s\n", options.bind.empty() ? "*" : options.bind.c_str(),
                 options.port, std::strerror(errno));
    window.SendAgentMessage(WM_AGENT_SERVERSTATE, 0, "Login");
    return 1;
  }
  WriteLog(LOG_EVENT, "LocalWebServer 8080port start");
  uint16_t port = listener->BoundPort();

  std::string localAddress = LocalAddress();
  context->SetUpnpAddress(localAddress + ":" + std::to_string(port));
  context->SetStatus(2, CCVMiniMain::kAvailable);
  window.SendAgentMessage(WM_AGENT_SERVERSTATE, 1, localAddress + "/" + context->RelayAddress());

  Announce(options.bind, port, settings);

  int signal = 0;
  sigwait(&stopSignals, &signal);

  WriteLog(LOG_EVENT, "Server Terminate start.");
  window.SendAgentMessage(WM_AGENT_SERVERSTATE, 0, "Disconnect");
  listener->Stop();
  listener.reset();
  window.SendAgentMessage(WM_AGENT_SERVERSTATE, 0, "Login");
  context->SetStatus(0, CCVMiniMain::kStopped);
  AwaitConnections();
  return 0;
}
