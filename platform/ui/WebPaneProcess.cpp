// The out-of-process browser embedded through XEmbed: the pane is a
// GtkSocket in the dialog, and CorvaneWebPane (platform/ui/webhost), started
// for the pane and ended with it, shows WebKit's view in a GtkPlug for that
// socket. While no pane exists, no browser library is mapped in the program
// and none of WebKit's processes runs.
//
// The two speak in frames (WebPaneFrames.h) over a socket pair; field "t"
// names the message:
//   to the browser:   init {socket, handler, script, schemes[]}, load {url},
//                     run {id, code}, decide {id, allow}, page {id, ok, mime}
//                     with the page's bytes, scheme {name}
//   from the browser: navigating {id, url} (held until "decide"), newWindow
//                     {url}, loaded {url}, error {url}, message {text},
//                     result {id, ok, value}, request {id, url} (held until
//                     "page")
// Reports are handled on the user-interface thread as they arrive (a GLib
// watch on the socket). RunScript waits on the socket for its result with a
// time-out, answers page requests meanwhile and keeps the other reports for
// after it returns, so no report runs inside a script call.
#include "platform/ui/WebPaneProcess.h"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/log.h>
#include <wx/nativewin.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "platform/fs/Files.h"
#include "platform/ui/WebPaneFrames.h"

namespace platform::ui {

namespace {

constexpr char kHostProgramName[] = "CorvaneWebPane";
// A page script that has not answered by then is given up (the browser hangs
// or is gone): the dialog's call fails instead of freezing the window.
constexpr std::chrono::seconds kScriptTimeout{10};

#ifdef CORVANE_WEB_PANE_HOST_BUILD_PATH
constexpr const char* kHostBuildPath = CORVANE_WEB_PANE_HOST_BUILD_PATH;
#else
constexpr const char* kHostBuildPath = nullptr;
#endif

// The browser program; empty when there is none.
std::string HostProgram() {
  for (const auto& path : CompanionPaths(kHostProgramName, kHostBuildPath))
    if (access(path.c_str(), X_OK) == 0) return path;
  return {};
}

constexpr char kGlSetting[] = "GDK_GL";
bool glKeptOut = false;  // this program set kGlSetting

// Starts PROGRAM with one end of a socket pair as its fd 3; the other end,
// or -1. The child gets no other descriptor of this program's and is killed
// when this program ends.
int StartHost(const std::string& program, pid_t* child) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  const pid_t parent = getpid();
  char fdArg[] = "3";
  char fdFlag[] = "--fd";
  std::string path = program;
  char* argv[] = {path.data(), fdFlag, fdArg, nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    if (ends[1] == 3) {
      fcntl(3, F_SETFD, 0);
    } else if (dup2(ends[1], 3) != 3) {
      _exit(127);
    }
    close_range(4, ~0u, 0);
    execv(argv[0], argv);
    _exit(127);
  }
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return -1;
  }
  *child = pid;
  return ends[0];
}

class ProcessWebPane;
std::set<ProcessWebPane*>& LivePanes() {
  static std::set<ProcessWebPane*> panes;
  return panes;
}

class ProcessWebPane : public IWebPane {
 public:
  ProcessWebPane(const WebPaneOptions& options, int fd, pid_t child)
      : events_(options.events), fd_(fd), child_(child) {
    GtkWidget* socket = gtk_socket_new();
    // A browser that ends leaves the socket in place (by default GTK would
    // destroy it under its wx window).
    g_signal_connect(socket, "plug-removed",
                     G_CALLBACK(+[](GtkSocket*, gpointer) -> gboolean { return TRUE; }), nullptr);
    gtk_widget_show(socket);
    window_ = new wxNativeWindow(options.parent, wxID_ANY, socket);
    gtk_widget_realize(socket);
    Json::Value init;
    init["t"] = "init";
    init["socket"] = Json::UInt64{gtk_socket_get_id(GTK_SOCKET(socket))};
    init["handler"] = options.handlerName;
    init["script"] = options.userScript;
    init["schemes"] = Json::Value(Json::arrayValue);
    for (const auto& scheme : PageSchemes()) init["schemes"].append(scheme.first);
    Send(init);
    watch_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &OnReadable, this);
    LivePanes().insert(this);
  }
  ~ProcessWebPane() override {
    LivePanes().erase(this);
    *alive_ = false;
    if (watch_) g_source_remove(watch_);
    // The browser ends as its socket closes; it is reaped where it cannot
    // hold up the window.
    close(fd_);
    std::thread([pid = child_] { waitpid(pid, nullptr, 0); }).detach();
  }
  wxWindow* Window() override { return window_; }
  void LoadURL(const std::string& url) override {
    url_ = url;
    Json::Value head;
    head["t"] = "load";
    head["url"] = url;
    Send(head);
  }
  bool RunScript(const std::string& code, std::string* value) override {
    if (gone_) return false;
    Json::Value head;
    head["t"] = "run";
    head["id"] = Json::Int64{++lastScript_};
    head["code"] = code;
    Send(head);
    result_.reset();
    const auto deadline = std::chrono::steady_clock::now() + kScriptTimeout;
    while (!result_ && !gone_) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd wait{fd_, POLLIN, 0};
      const int ready = poll(&wait, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0) Receive();
    }
    if (!queue_.empty()) LaterDrain();
    if (!result_) {
      if (!gone_)
        wxLogWarning("A page script got no answer from the browser in %d s", int(kScriptTimeout.count()));
      return false;
    }
    std::unique_ptr<Json::Value> result = std::move(result_);
    if (!(*result)["ok"].asBool()) {
      wxLogWarning("A page script failed: %s", wxString::FromUTF8((*result)["error"].asString()));
      return false;
    }
    if (value) *value = (*result)["value"].asString();
    return true;
  }
  void AddScheme(const std::string& scheme) {
    Json::Value head;
    head["t"] = "scheme";
    head["name"] = scheme;
    Send(head);
  }

 private:
  void Send(const Json::Value& head, std::string_view body = {}) {
    if (gone_) return;
    const std::string frame = EncodeWebPaneFrame(head, body);
    if (!platform::SendAll(fd_, frame.data(), frame.size())) Gone();
  }

  static gboolean OnReadable(gint, GIOCondition, gpointer self) {
    auto* pane = static_cast<ProcessWebPane*>(self);
    pane->Receive();
    if (pane->gone_) pane->watch_ = 0;
    const bool gone = pane->gone_;
    pane->Drain();  // may delete the pane
    return gone ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }

  // Reads what has come: page requests are answered at once, a script's
  // result kept for RunScript, every other report queued.
  void Receive() {
    char buffer[65536];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) return;
    if (got <= 0) {
      Gone();
      return;
    }
    reader_.Feed(buffer, static_cast<size_t>(got));
    WebPaneFrame frame;
    while (reader_.Next(&frame)) {
      const std::string type = frame.head["t"].asString();
      if (type == "request") {
        ServePage(frame.head);
      } else if (type == "result") {
        if (frame.head["id"].asInt64() == lastScript_) result_ = std::make_unique<Json::Value>(frame.head);
      } else {
        queue_.push_back(std::move(frame.head));
      }
    }
    if (reader_.Broken()) {
      wxLogError("The browser's reports are malformed");
      Gone();
    }
  }

  void ServePage(const Json::Value& request) {
    const std::string url = request["url"].asString();
    const std::string scheme = url.substr(0, url.find(':'));
    Json::Value head;
    head["t"] = "page";
    head["id"] = request["id"];
    std::string_view data;
    std::string mime;
    auto found = PageSchemes().find(scheme);
    const bool ok = found != PageSchemes().end() && found->second(url, &data, &mime);
    head["ok"] = ok;
    head["mime"] = mime;
    Send(head, ok ? data : std::string_view{});
  }

  void Gone() {
    if (gone_) return;
    gone_ = true;
    wxLogError("The browser process has ended");
    // The page asked for fails, if it had not loaded yet.
    Json::Value head;
    head["t"] = "error";
    head["url"] = url_;
    queue_.push_back(head);
  }

  void LaterDrain() {
    window_->CallAfter([this, alive = alive_] {
      if (*alive) Drain();
    });
  }

  // Hands the queued reports to the dialog, in order.
  void Drain() {
    auto alive = alive_;
    while (*alive && !queue_.empty()) {
      Json::Value head = std::move(queue_.front());
      queue_.pop_front();
      Report(head);
    }
  }

  void Report(const Json::Value& head) {
    const std::string type = head["t"].asString();
    const std::string url = head["url"].asString();
    if (type == "navigating") {
      const bool allow = !events_.navigating || events_.navigating(url);
      Json::Value answer;
      answer["t"] = "decide";
      answer["id"] = head["id"];
      answer["allow"] = allow;
      Send(answer);
    } else if (type == "newWindow") {
      if (events_.newWindow) events_.newWindow(url);
    } else if (type == "loaded") {
      if (events_.loaded) events_.loaded(url);
    } else if (type == "error") {
      if (events_.error) events_.error(url);
    } else if (type == "message") {
      if (events_.message) events_.message(head["text"].asString());
    }
  }

  WebPaneEvents events_;
  int fd_;
  pid_t child_;
  wxNativeWindow* window_ = nullptr;
  guint watch_ = 0;
  bool gone_ = false;
  std::string url_;
  WebPaneFrameReader reader_;
  std::deque<Json::Value> queue_;
  long long lastScript_ = 0;
  std::unique_ptr<Json::Value> result_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

void KeepGlOutOfThisProcess() {
  // Only where the browser process can take over: an X11 session (a
  // Wayland one keeps the browser in this process, and it needs GL).
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* backend = std::getenv("GDK_BACKEND");
  const bool x11 =
      display && *display && (!wayland || !*wayland || (backend && std::strncmp(backend, "x11", 3) == 0));
  if (!x11 || std::getenv(kGlSetting) || HostProgram().empty()) return;
  setenv(kGlSetting, "disable", 1);
  glKeptOut = true;
}

void TakeBackGlSetting() {
  if (!glKeptOut) return;
  unsetenv(kGlSetting);
  glKeptOut = false;
}

std::map<std::string, PageServer>& PageSchemes() {
  static std::map<std::string, PageServer> schemes;
  return schemes;
}

void AddSchemeToBrowserProcesses(const std::string& scheme) {
  for (ProcessWebPane* pane : LivePanes()) pane->AddScheme(scheme);
}

IWebPane* CreateProcessWebPane(const WebPaneOptions& options) {
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    wxLogDebug("No X11 display: the browser runs in this process");
    return nullptr;
  }
  const std::string program = HostProgram();
  if (program.empty()) {
    wxLogWarning("%s was not found: the browser runs in this process", kHostProgramName);
    return nullptr;
  }
  pid_t child = -1;
  const int fd = StartHost(program, &child);
  if (fd < 0) {
    wxLogWarning("%s could not be started: the browser runs in this process", kHostProgramName);
    return nullptr;
  }
  return new ProcessWebPane(options, fd, child);
}

}  // namespace platform::ui
