// Corvane as a person starts it, against the loopback relay broker: the page
// shows the state and the local address, a GET through that address is
// served, a second start shows the first window and ends, "exit" from
// another program ends the agent with the server stopped, and a taken port
// shows as an error. Screenshots of each state go to build/screenshots.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/settings/SettingsRecord.h"
#include "platform/control/ControlChannel.h"
#include "platform/fs/Locations.h"
#include "platform/relay/VNStack.h"
#include "tests/support/DisplayWindows.h"
#include "tests/support/TestSupport.h"
#include "tools/relay-broker/RelayBroker.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kAgent = CORVANE_BINARY_DIR "/agent/app/program/Corvane";
const fs::path kShots = CORVANE_BINARY_DIR "/screenshots";
constexpr const char* kAccount = "owner@corvane.example";
constexpr const char* kRelayAccount = "relay@corvane.example";

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  return testsupport::WaitUntil(done, limit, 100ms);
}

std::vector<std::string> AgentWindows() { return testsupport::WindowsNamed("^Corvane@Agent$"); }

// The window with the keyboard is one of the agent's (its keys go there).
bool AgentWindowActive() {
  const std::string id = testsupport::ActiveWindow();
  const std::vector<std::string> titled = AgentWindows();
  return !id.empty() && std::find(titled.begin(), titled.end(), id) != titled.end();
}

void Screenshot(const std::string& name) {
  fs::create_directories(kShots);
  std::this_thread::sleep_for(700ms);  // the page paints its last change
  testsupport::Run({"import", "-window", "root", (kShots / name).string()}, "", 20s);
}

// One command of the tray icon's menu, opened with the right button held on
// the icon (at the tray's right end, the bottom right of the screen) and
// walked with the keys: down once, the first command; down twice, the last
// (past the separator). `shot` names a screenshot of the open menu.
void TrayMenuCommand(int downs, const std::string& shot) {
  testsupport::Run({"xdotool", "mousemove", "1267", "788"}, "", 10s);
  std::this_thread::sleep_for(500ms);
  testsupport::Run({"xdotool", "mousedown", "3"}, "", 10s);
  std::this_thread::sleep_for(1s);
  if (!shot.empty()) Screenshot(shot);
  for (int i = 0; i < downs; ++i) testsupport::Run({"xdotool", "key", "Down"}, "", 10s);
  testsupport::Run({"xdotool", "key", "Return"}, "", 10s);
  testsupport::Run({"xdotool", "mouseup", "3"}, "", 10s);
}

// Whether a process started by `pid`, or by one of its children, has a name
// (its comm) that begins with `name`.
bool HasDescendantNamed(pid_t pid, const std::string& name) {
  for (pid_t child : testsupport::Descendants(pid))
    if (testsupport::ReadFile("/proc/" + std::to_string(child) + "/comm").rfind(name, 0) == 0) return true;
  return false;
}

// One connection attempt, at once.
bool Accepts(int port) { return testsupport::WaitForPort(port, 30ms); }

class AgentProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    relaybroker::BrokerConfig config;
    config.accounts.push_back({kRelayAccount, "relay pass", "relay.corvane.example", {}});
    broker_ = std::make_unique<relaybroker::RelayBroker>(config);
    std::string error;
    ASSERT_TRUE(broker_->Start(error)) << error;

    // The demonstration profile's layout, with an owner account and the
    // broker's relay account.
    root_ = platform::Locations::Home() / "demo";
    for (const char* folder : {"RootDir/MyStorage", "RootDir/public_html", "RootDir/Upload"})
      fs::create_directories(root_ / folder);
    testsupport::WriteFile(root_ / "RootDir/public_html/hello.txt", "Hello from the agent's public folder.\n");
    settings_.profilePath = root_ / "profile.ini";
    settings_.account = kAccount;
    settings_.password = "owner pass";
    settings_.nodeName = "corvane-demo";
    settings_.upnp = false;
    settings_.publicAccess = true;
    settings_.rootPath = (root_ / "RootDir").string();
    settings_.mappingDirMyStorage = (root_ / "RootDir/MyStorage").string();
    settings_.mappingDirPublicHtml = (root_ / "RootDir/public_html").string();
    settings_.mappingDirUpload = (root_ / "RootDir/Upload").string();
    settings_.authPath = CORVANE_BINARY_DIR "/agent/app/program/auth";
    settings_.relay = {"127.0.0.1:" + std::to_string(broker_->ControlPort()), kRelayAccount, "relay pass", ""};
    ASSERT_TRUE(settings_.Save());
    port_ = testsupport::FreePort();
    report_ = root_ / "page.txt";
  }

  void TearDown() override { broker_->Stop(); }

  testsupport::ChildProcess Start(const std::string& logName, int port, const std::string& lang = "") {
    std::map<std::string, std::string> env = {{"CORVANE_AGENT_PAGE_REPORT", report_.string()}};
    if (!lang.empty()) env["LANG"] = lang;
    return testsupport::ChildProcess(
        {kAgent, "--profile", settings_.profilePath.string(), "--bind", "127.0.0.1", "--port", std::to_string(port)},
        kShots.parent_path() / logName, env);
  }

  // The page's visible text, as the window last reported it.
  std::string Page() { return testsupport::ReadFile(report_); }
  // The first start on a fresh display under the sanitizers (its fonts, the
  // browser's first page) takes minutes on a loaded machine.
  bool PageShows(const std::string& text) {
    return WaitFor([&] { return Page().find(text) != std::string::npos; }, 180s);
  }
  std::string AgentLog() { return testsupport::ReadFile(root_ / "RootDir/MyStorage/cvagent.log"); }

  std::unique_ptr<relaybroker::RelayBroker> broker_;
  SettingsRecord settings_;
  fs::path root_, report_;
  int port_ = 0;
};

TEST_F(AgentProgram, ServesShowsItsStateHandsOverToTheFirstAndEndsOnExit) {
  // Starting: the broker refuses the sign-ins (retried every 2 s, given up
  // after 16) until the page has shown the state, however long the window
  // takes to load its page.
  broker_->RefuseSignIns(kRelayAccount, VN_ERROR_SESSION_ERROR, 14);
  testsupport::ChildProcess agent = Start("agent-first.log", port_);
  ASSERT_TRUE(PageShows("Starting")) << Page() << AgentLog();
  ASSERT_TRUE(WaitFor([] { return !AgentWindows().empty(); }));
  Screenshot("agent-starting.png");
  broker_->RefuseSignIns(kRelayAccount, VN_ERROR_SESSION_ERROR, 0);

  // Serving, signed in to the relay: the page shows this computer's address,
  // and a GET through it is served.
  const std::string address = "127.0.0.1:" + std::to_string(port_);
  // The page reports each line as it is filled: under load the server may
  // be serving before the window has filled in its own address.
  ASSERT_TRUE(PageShows("Serving")) << Page() << AgentLog();
  EXPECT_TRUE(PageShows(address)) << Page();
  EXPECT_TRUE(PageShows("relay.corvane.example")) << Page();
  EXPECT_TRUE(PageShows("corvane-demo")) << Page();
  EXPECT_TRUE(broker_->SignedIn(kRelayAccount));
  Screenshot("agent-serving.png");
  auto get = testsupport::Run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                               "http://" + address + "/corvane-demo/public_html/hello.txt"},
                              "", 30s);
  EXPECT_EQ(get.out, "200") << get.err;

  // The close button hides the window; a second start shows it again and
  // ends by itself.
  std::vector<std::string> windows = AgentWindows();
  ASSERT_FALSE(windows.empty());
  testsupport::Run({"xdotool", "windowactivate", "--sync", windows.back()}, "", 10s);
  testsupport::Run({"xdotool", "key", "--clearmodifiers", "alt+F4"}, "", 10s);
  ASSERT_TRUE(WaitFor([] { return AgentWindows().empty(); }));
  EXPECT_TRUE(agent.Running()) << "closing the window only hides it";
  EXPECT_TRUE(Accepts(port_));
  auto second = testsupport::Run({kAgent, "--profile", settings_.profilePath.string(), "--port",
                                  std::to_string(testsupport::FreePort())},
                                 "", 180s);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  ASSERT_TRUE(WaitFor([] { return !AgentWindows().empty(); })) << "the first window shows again";

  // "exit" from another program: the server stops (port closed, signed
  // out), then the agent ends.
  auto answer = platform::SendControlMessage("Corvane", "Corvane@Agent", {"exit", ""});
  ASSERT_TRUE(answer && answer->ok);
  // The first program on a fresh display: under the sanitizers and a loaded
  // machine its exit (the leak check) can take more than a minute.
  EXPECT_EQ(agent.Wait(180s), 0);
  EXPECT_FALSE(Accepts(port_));
  EXPECT_TRUE(WaitFor([&] { return !broker_->SignedIn(kRelayAccount); }));
  EXPECT_NE(AgentLog().find("Main window closed."), std::string::npos);
  EXPECT_FALSE(platform::SendControlMessage("Corvane", "Corvane@Agent", {"show", ""})) << "the name is free again";
}

TEST_F(AgentProgram, ATakenPortShowsAnErrorAndExitEndsAtOnce) {
  int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t n = sizeof a;
  getsockname(taken, reinterpret_cast<sockaddr*>(&a), &n);
  const int port = ntohs(a.sin_port);

  testsupport::ChildProcess agent = Start("agent-error.log", port);
  ASSERT_TRUE(PageShows("could not start")) << Page() << AgentLog();
  ASSERT_TRUE(WaitFor([] { return !AgentWindows().empty(); }));
  Screenshot("agent-error.png");
  auto answer = platform::SendControlMessage("Corvane", "Corvane@Agent", {"exit", ""});
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(agent.Wait(180s), 0);
  close(taken);
}

// The main page speaks the user's language: Japanese, simplified and
// traditional Chinese (and English, the other tests).
TEST_F(AgentProgram, TheMainPageSpeaksTheUsersLanguage) {
  struct Case {
    const char* lang;
    const char* shot;
    std::vector<std::string> shown;
  } cases[] = {
      {"ja_JP.UTF-8", "agent-main-ja.png", {"稼働中", "このコンピューター", "サーバーを停止", "マイストレージ"}},
      {"zh_CN.UTF-8", "agent-main-zh-cn.png", {"运行中", "本机", "停止服务器", "我的存储"}},
      {"zh_TW.UTF-8", "agent-main-zh-hk.png", {"運行中", "本機", "停止伺服器", "我的儲存"}},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    fs::remove(report_, ignored);
    testsupport::ChildProcess agent = Start("agent-lang.log", port_, c.lang);
    ASSERT_TRUE(PageShows(c.shown.front())) << c.lang << "\n" << Page();
    for (const auto& text : c.shown) EXPECT_TRUE(PageShows(text)) << c.lang << ": " << text << "\n" << Page();
    ASSERT_TRUE(WaitFor([] { return !AgentWindows().empty(); }));
    Screenshot(c.shot);
    auto answer = platform::SendControlMessage("Corvane", "Corvane@Agent", {"exit", ""});
    ASSERT_TRUE(answer && answer->ok);
    // The first program on a fresh display loads the CJK fonts for the first
    // time; under the sanitizers its exit (the leak check) then takes long.
    EXPECT_EQ(agent.Wait(180s), 0) << c.lang;
  }
}

// A stop signal (the session's end) ends the agent at every moment of its
// start: from the moment it holds its control channel (at once, and a little
// later, while it reads its settings, checks for an update and makes its
// window), while the signup wizard runs, once its window shows, and while it
// serves. The first start finds the socket an agent killed earlier left
// behind: the moment is that of this agent's own channel, not of the file.
TEST_F(AgentProgram, AStopSignalEndsItAtEveryMomentOfTheStart) {
  const fs::path socket = platform::ControlSocketPath("Corvane", "Corvane@Agent");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  const auto* at = reinterpret_cast<const sockaddr*>(&address);
  fs::create_directories(socket.parent_path());
  fs::permissions(socket.parent_path(), fs::perms::owner_all);
  const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(left, at, sizeof address), 0);
  close(left);
  // Only a listening channel takes a connection (a left socket refuses it).
  auto held = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool answered = connect(fd, at, sizeof address) == 0;
    close(fd);
    return answered;
  };
  struct Case {
    const char* moment;
    bool account;
    std::function<bool()> reached;
    std::chrono::milliseconds after;
  } cases[] = {
      {"control channel held", true, held, 0ms},
      {"control channel held, 250 ms later", true, held, 250ms},
      {"control channel held, 1 s later", true, held, 1000ms},
      {"control channel held, 3 s later", true, held, 3000ms},
      {"signup wizard shown", false,
       [] {
         auto r = testsupport::Run({"xdotool", "search", "--onlyvisible", "--name", "Signup"}, "", 10s);
         return !r.out.empty();
       },
       0ms},
      {"window shown", true, [] { return !AgentWindows().empty(); }, 0ms},
      {"serving", true, [&] { return Page().find("Serving") != std::string::npos; }, 0ms},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    fs::remove(report_, ignored);
    settings_.account = c.account ? kAccount : "";
    ASSERT_TRUE(settings_.Save());
    testsupport::ChildProcess agent = Start("agent-stop.log", port_);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return c.reached() || !agent.Running(); }, 180s, 5ms)) << c.moment;
    std::this_thread::sleep_for(c.after);
    ASSERT_TRUE(agent.Running()) << c.moment;
    kill(agent.pid(), SIGTERM);
    // Its exit under the sanitizers (the leak check) is slow on a loaded machine.
    const int code = agent.Wait(180s);
    const char* how = code != -1 ? "" : agent.Running() ? ": still running" : ": ended by a signal";
    EXPECT_EQ(code, 0) << c.moment << how << "\n" << AgentLog();
    EXPECT_FALSE(Accepts(port_)) << c.moment;
    EXPECT_FALSE(fs::exists(socket)) << c.moment;
  }
  EXPECT_NE(AgentLog().find("SignUp canceled."), std::string::npos);
}

// The tray (trayer, at the bottom right of the screen) holds the agent's
// icon at its right end. Its click hands the account to the shell and starts
// it.
TEST_F(AgentProgram, TheTrayIconStartsTheShellWithTheAccount) {
  testsupport::ChildProcess agent = Start("agent-tray.log", port_);
  ASSERT_TRUE(PageShows("Serving")) << Page() << AgentLog();
  const std::vector<std::string> at = {"1267", "788"};
  Screenshot("agent-tray.png");

  testsupport::Run({"xdotool", "mousemove", at[0], at[1], "click", "1"}, "", 10s);
  ASSERT_TRUE(WaitFor([] {
    auto r = testsupport::Run({"xdotool", "search", "--onlyvisible", "--name", "^CorvaneShell$"}, "", 10s);
    return !r.out.empty();
  })) << "the shell started with the account";
  Screenshot("agent-shell-started.png");
  // The shell took the record and removed it: the password is no longer in
  // shared memory.
  EXPECT_TRUE(WaitFor([] {
    for (const auto& entry : fs::directory_iterator("/dev/shm"))
      if (entry.path().filename().string().rfind("CExchangeAccountInfo_MMF_", 0) == 0 &&
          fs::status(entry).permissions() != fs::perms::unknown) {
        struct stat st {};
        if (stat(entry.path().c_str(), &st) == 0 && st.st_uid == getuid()) return false;
      }
    return true;
  }));
  auto shellWindow = testsupport::Run({"xdotool", "search", "--onlyvisible", "--name", "^CorvaneShell$"}, "", 10s);
  std::istringstream ids(shellWindow.out);
  for (std::string id; ids >> id;) {
    testsupport::Run({"xdotool", "windowactivate", "--sync", id}, "", 10s);
    testsupport::Run({"xdotool", "key", "--clearmodifiers", "alt+F4"}, "", 10s);
  }
  auto answer = platform::SendControlMessage("Corvane", "Corvane@Agent", {"exit", ""});
  ASSERT_TRUE(answer && answer->ok);
  // After the shell's start, under the sanitizers and a loaded machine, the
  // exit (the leak check) can take more than a minute.
  EXPECT_EQ(agent.Wait(180s), 0);
}

// The tray icon's menu, opened with the right button held on the icon and
// walked with the keys: its first command shows the hidden window; its last
// asks string 132 while the server runs, and ends the agent only on Yes.
TEST_F(AgentProgram, TheTrayMenuShowsTheWindowAndAsksBeforeQuitting) {
  testsupport::ChildProcess agent = Start("agent-tray-menu.log", port_);
  ASSERT_TRUE(PageShows("Serving")) << Page() << AgentLog();
  ASSERT_TRUE(WaitFor([] { return !AgentWindows().empty(); }));
  testsupport::Run({"xdotool", "windowactivate", "--sync", AgentWindows().back()}, "", 10s);
  testsupport::Run({"xdotool", "key", "--clearmodifiers", "alt+F4"}, "", 10s);
  ASSERT_TRUE(WaitFor([] { return AgentWindows().empty(); }));

  auto menu = TrayMenuCommand;
  menu(1, "agent-tray-menu.png");
  ASSERT_TRUE(WaitFor([] { return !AgentWindows().empty(); })) << "the menu's first command shows the window";

  // The question: the window and the box, both titled "Corvane@Agent"; its
  // keys once one of them has the keyboard.
  menu(2, "");
  ASSERT_TRUE(WaitFor([] { return AgentWindows().size() >= 2 && AgentWindowActive(); })) << "the quit question";
  Screenshot("agent-quit-question.png");
  testsupport::Run({"xdotool", "key", "--clearmodifiers", "alt+n"}, "", 10s);
  ASSERT_TRUE(WaitFor([] { return AgentWindows().size() == 1; }));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(agent.Running()) << "No keeps the agent";
  EXPECT_TRUE(Accepts(port_));

  menu(2, "");
  ASSERT_TRUE(WaitFor([] { return AgentWindows().size() >= 2 && AgentWindowActive(); })) << "the quit question again";
  testsupport::Run({"xdotool", "key", "--clearmodifiers", "Return"}, "", 10s);
  EXPECT_EQ(agent.Wait(180s), 0) << "Yes ends the agent";
  EXPECT_FALSE(Accepts(port_));
  EXPECT_TRUE(WaitFor([&] { return !broker_->SignedIn(kRelayAccount); }));
  EXPECT_NE(AgentLog().find("Main window closed."), std::string::npos);
}

// A stop signal while the quit question is open (a native box, with a loop
// of its own) ends the agent at once, as the question's Yes would: the
// server stops, the relay is signed out, the window closes.
TEST_F(AgentProgram, AStopSignalEndsItWhileTheQuitQuestionIsOpen) {
  testsupport::ChildProcess agent = Start("agent-stop-question.log", port_);
  ASSERT_TRUE(PageShows("Serving")) << Page() << AgentLog();
  ASSERT_TRUE(WaitFor([] { return !AgentWindows().empty(); }));
  ASSERT_TRUE(WaitFor([&] { return broker_->SignedIn(kRelayAccount); }, 30s));
  TrayMenuCommand(2, "");
  ASSERT_TRUE(WaitFor([] { return AgentWindows().size() >= 2; }, 20s)) << "the quit question";
  kill(agent.pid(), SIGTERM);
  EXPECT_EQ(agent.Wait(60s), 0) << AgentLog();
  EXPECT_FALSE(Accepts(port_));
  EXPECT_TRUE(WaitFor([&] { return !broker_->SignedIn(kRelayAccount); }, 10s));
  EXPECT_NE(AgentLog().find("Main window closed."), std::string::npos);
}

// Another program's "exit" while the signup wizard is open (the agent has
// no account yet) ends the wizard and the agent, as CVHelper expects.
TEST_F(AgentProgram, ExitDuringTheSignupWizardEndsTheAgent) {
  settings_.account = "";
  ASSERT_TRUE(settings_.Save());
  testsupport::ChildProcess agent = Start("agent-exit-signup.log", port_);
  ASSERT_TRUE(WaitFor(
      [] {
        return !testsupport::Run({"xdotool", "search", "--onlyvisible", "--name", "Signup"}, "", 10s)
                    .out.empty();
      },
      180s));
  auto answer = platform::SendControlMessage("Corvane", "Corvane@Agent", {"exit", ""});
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(agent.Wait(60s), 0) << AgentLog();
  EXPECT_NE(AgentLog().find("SignUp canceled."), std::string::npos);
}

// The usage needs no display: --help prints it and ends with 0, a wrong
// option prints it and ends with 2.
TEST(AgentCommandLine, HelpAndWrongOptionsNeedNoDisplay) {
  auto help = testsupport::Run({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", kAgent, "--help"}, "", 60s);
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_EQ(help.out.rfind("usage: Corvane", 0), 0u) << help.out;
  auto wrong =
      testsupport::Run({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", kAgent, "--port", "0"}, "", 60s);
  EXPECT_EQ(wrong.exitCode, 2) << wrong.err;
  EXPECT_NE(wrong.err.find("usage: Corvane"), std::string::npos) << wrong.err;
}

// With a panel that shows StatusNotifierItems (a watcher on the test's
// session bus), the tray is such an item: its menu speaks the agent's
// language, closing the window hides it to the item, the menu's first entry
// shows it again and its last ends the agent.
TEST_F(AgentProgram, TheTrayIsAStatusNotifierItemInTheAgentsLanguage) {
  struct Case {
    const char* lang;
    const char* show;
    const char* quit;
  } cases[] = {{"en_US.UTF-8", "Open the window", "Quit"}, {"ja_JP.UTF-8", "管理画面", "アプリの終了"}};
  settings_.autoLogin = false;  // no server: the quit asks nothing
  ASSERT_TRUE(settings_.Save());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    const fs::path watcherLog = kShots.parent_path() / "sni-watcher.log";
    std::error_code ignored;
    fs::remove(watcherLog, ignored);
    fs::remove(report_, ignored);
    testsupport::ChildProcess watcher(
        {"/usr/bin/python3", CORVANE_SOURCE_DIR "/tests/ui/agent/sni_watcher.py"}, watcherLog);
    ASSERT_TRUE(testsupport::WaitForLogLine(watcherLog, "ready", 60s));
    testsupport::ChildProcess agent = Start("agent-sni.log", port_, c.lang);
    ASSERT_TRUE(testsupport::WaitForLogLine(watcherLog, "menu-done", 180s))
        << testsupport::ReadFile(watcherLog);
    auto item = testsupport::WaitForLogLine(watcherLog, "item ", 1s);
    ASSERT_TRUE(item);
    std::istringstream fields(*item);
    std::string word, name, path, menuPath;
    fields >> word >> name >> path;
    menuPath = item->substr(item->rfind("menu=") + 5);
    EXPECT_NE(item->find("id=corvane-agent"), std::string::npos) << *item;
    std::map<std::string, std::string> entries;  // label -> id
    for (const std::string& line : testsupport::LogLines(watcherLog, "menuitem ")) {
      std::istringstream parts(line.substr(9));
      std::string id;
      parts >> id;
      entries[line.substr(9 + id.size() + 1)] = id;
    }
    ASSERT_TRUE(entries.count(c.show) && entries.count(c.quit)) << testsupport::ReadFile(watcherLog);
    auto click = [&](const std::string& label) {
      return testsupport::Run(
          {"gdbus", "call", "--session", "--dest", name, "--object-path", menuPath, "--method",
           "com.canonical.dbusmenu.Event", entries[label], "'clicked'", "<0>", "0"},
          "", 20s);
    };

    ASSERT_TRUE(WaitFor([] { return !AgentWindows().empty(); }, 180s));
    ASSERT_TRUE(PageShows(c.lang[0] == 'j' ? "停止中" : "Stopped")) << Page();
    // The page's browser is a process of the agent's own, with WebKit's
    // processes below it.
    EXPECT_TRUE(HasDescendantNamed(agent.pid(), "CorvaneWebPane"));
    EXPECT_TRUE(HasDescendantNamed(agent.pid(), "WebKitWebProces"));
    const size_t logBefore = AgentLog().size();  // the log goes on from earlier runs
    Screenshot(std::string("agent-sni-") + c.lang + ".png");
    testsupport::Run({"xdotool", "windowactivate", "--sync", AgentWindows().back()}, "", 10s);
    testsupport::Run({"xdotool", "key", "--clearmodifiers", "alt+F4"}, "", 10s);
    ASSERT_TRUE(WaitFor([] { return AgentWindows().empty(); })) << "hidden to the item";
    EXPECT_TRUE(agent.Running());
    // Hidden, the window lets its page and the browser's processes go.
    EXPECT_TRUE(WaitFor(
        [&] { return AgentLog().find("its page and browser are let go", logBefore) != std::string::npos; }));
    // Every one of the browser's processes ends with it.
    EXPECT_TRUE(WaitFor(
        [&] {
          return !HasDescendantNamed(agent.pid(), "CorvaneWebPane") &&
                 !HasDescendantNamed(agent.pid(), "WebKit");
        },
        30s));
    fs::remove(report_, ignored);
    auto shown = click(c.show);
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_TRUE(WaitFor([] { return !AgentWindows().empty(); })) << "the first entry shows the window";
    EXPECT_TRUE(PageShows(c.lang[0] == 'j' ? "停止中" : "Stopped")) << "the page is back, filled";
    EXPECT_TRUE(HasDescendantNamed(agent.pid(), "CorvaneWebPane")) << "in a browser process again";
    auto quit = click(c.quit);
    EXPECT_EQ(quit.exitCode, 0) << quit.err;
    EXPECT_EQ(agent.Wait(180s), 0) << "the last entry ends the agent";
    EXPECT_NE(AgentLog().find("Tray: a StatusNotifierItem."), std::string::npos);
  }
}

// Each time the server becomes reachable the balloon says so; the next one
// replaces it (the notification daemon is asked to replace the shown one)
// instead of piling up: here after the relay link dropped and the agent
// signed in again by itself.
TEST_F(AgentProgram, TheConnectedBalloonReplacesTheOneShown) {
  const fs::path calls = kShots.parent_path() / "notify-calls.log";
  std::error_code ignored;
  fs::remove(calls, ignored);
  testsupport::ChildProcess monitor(
      {"dbus-monitor", "interface='org.freedesktop.Notifications',member='Notify'"}, calls);
  testsupport::ChildProcess agent = Start("agent-balloon.log", port_);
  ASSERT_TRUE(PageShows("Serving")) << Page() << AgentLog();
  ASSERT_TRUE(WaitFor([&] { return broker_->SignedIn(kRelayAccount); }));
  // The replace number follows each Notify call's first argument.
  auto replaces = [&] {
    std::vector<std::string> ids;
    std::istringstream lines(testsupport::ReadFile(calls));
    bool inCall = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("member=Notify") != std::string::npos) inCall = true;
      const size_t at = line.find("uint32 ");
      if (inCall && at != std::string::npos) {
        ids.push_back(line.substr(at + 7));
        inCall = false;
      }
    }
    return ids;
  };
  ASSERT_TRUE(WaitFor([&] { return replaces().size() >= 1; }, 30s)) << testsupport::ReadFile(calls);
  ASSERT_TRUE(broker_->CutLink(kRelayAccount));
  ASSERT_TRUE(WaitFor([&] { return replaces().size() >= 2; }, 120s)) << testsupport::ReadFile(calls);
  const std::vector<std::string> ids = replaces();
  EXPECT_EQ(ids[0], "0") << "the first balloon is a new notification";
  EXPECT_NE(ids[1], "0") << "the second replaces it";
  auto answer = platform::SendControlMessage("Corvane", "Corvane@Agent", {"exit", ""});
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(agent.Wait(180s), 0);
}

}  // namespace
