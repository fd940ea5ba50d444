// Whole server runs of the controller against the relay broker (in-process,
// so that a test can cut the agent's link) and the loopback test gateway,
// with a fake clock for the 2 s, 30 s and 60 s waits.
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>

#include "agent/server/controller/AgentWindow.h"
#include "agent/server/controller/CCVMiniMain.h"
#include "agent/server/core/AgentLog.h"
#include "agent/server/core/RequestPath.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/http/HttpMethod.h"
#include "agent/server/http/HttpResponse.h"
#include "agent/settings/SettingsRecord.h"
#include "platform/relay/RelayProtocol.h"
#include "tests/integration/RelayPeers.h"
#include "tools/relay-broker/RelayBroker.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr const char* kAccount = "agent@example.com";

// The CPU time a thread uses during `span` of real time.
milliseconds ThreadCpuTime(std::thread& thread, milliseconds span) {
  clockid_t clock;
  // Without a clock the largest value is returned, so a check for little CPU time fails instead of
  // passing unmeasured.
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return milliseconds::max();
  auto read = [&] {
    timespec t{};
    clock_gettime(clock, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  auto before = read();
  // This is real time, not the fake clock's, because the processor time used is real too.
  std::this_thread::sleep_for(span);
  return std::chrono::duration_cast<milliseconds>(read() - before);
}

// The main window as the controller sees it: every message, in order.
class RecordingWindow : public AgentWindow {
 public:
  void SendAgentMessage(uint32_t message, uintptr_t wParam, std::string_view text) override {
    // Messages come in on the controller's thread while the test waits on its own. The text is
    // copied because a string_view does not keep its characters alive.
    std::lock_guard lock(mutex_);
    messages_.push_back({message, wParam, std::string(text)});
    changed_.notify_all();
  }
  // The texts sent with `message` and `wParam`.
  std::vector<std::string> Texts(uint32_t message = WM_AGENT_SERVERSTATE, uintptr_t wParam = 0) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& m : messages_)
      if (m.message == message && m.wParam == wParam) texts.push_back(m.text);
    return texts;
  }
  // Waits until the label has been sent `count` times.
  bool WaitForLabel(const std::string& label, size_t count = 1, milliseconds timeout = 30s) {
    // The whole history is counted, so a message that came before the wait began still satisfies
    // it. The count therefore runs over the window's lifetime: a second sign-in with the same
    // window has to be waited for with a higher count.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      size_t n = 0;
      for (const auto& m : messages_) n += m.message == WM_AGENT_SERVERSTATE && m.wParam == 0 && m.text == label;
      return n >= count;
    });
  }
  // Waits for the `count`-th address text, which follows "Logout".
  bool WaitForReachable(size_t count = 1, milliseconds timeout = 30s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      size_t n = 0;
      for (const auto& m : messages_) n += m.message == WM_AGENT_SERVERSTATE && m.wParam == 1;
      return n >= count;
    });
  }

 private:
  struct Message {
    uint32_t message;
    uintptr_t wParam;
    std::string text;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Message> messages_;
};

// A fake clock that lets a test act at the n-th sleep.
class ScriptedClock : public platform::FakeClock {
 public:
  void SleepFor(milliseconds duration) override {
    // The clock is advanced first, so the hook sees the time after this sleep. It runs on the
    // sleeping thread and gets the number of the sleep, starting with 1.
    FakeClock::SleepFor(duration);
    int n = ++sleeps_;
    if (onSleep) onSleep(n, duration);
  }
  // Nothing guards this member, so it has to be set before the controller's thread is started.
  std::function<void(int, milliseconds)> onSleep;

 private:
  std::atomic<int> sleeps_{0};
};

// Answers GET with the local path the request was mapped to, so a test sees
// which folder a request reached.
class MappedPathGet : public CHttpMethod {
 public:
  using CHttpMethod::CHttpMethod;
  void Execute(RequestPath& path) override {
    response.SetBody(path.localPath);
    response.SetStandardHeaders();
  }
};

using relaytest::CurlGet;

size_t CountEntries(const char* folder) {
  using std::filesystem::directory_iterator;
  return static_cast<size_t>(std::distance(directory_iterator(folder), directory_iterator()));
}
// Listing the folder opens a descriptor that is counted as well. It is there at each call, so two
// counts can still be compared.
size_t CountFds() { return CountEntries("/proc/self/fd"); }
size_t CountThreads() { return CountEntries("/proc/self/task"); }

// The in-process broker ends its side of a link on its own threads, so
// counts are compared once they have settled.
bool SettlesAt(size_t (*count)(), size_t expected) {
  // Waits at most 100 times 50 ms, five seconds, and then counts once more for the result.
  for (int i = 0; i < 100 && count() != expected; ++i) std::this_thread::sleep_for(50ms);
  return count() == expected;
}

// The count once it has stayed the same for half a second (ten seconds at
// the most): what the last run left closing on other threads has gone.
size_t SettledCount(size_t (*count)()) {
  size_t last = count();
  for (int same = 0, i = 0; same < 10 && i < 200; ++i) {
    std::this_thread::sleep_for(50ms);
    size_t now = count();
    // A changed count starts the row of equal readings again. When the 200 rounds are used up, the
    // last reading is returned even if it had not settled.
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

class RelayControllerTest : public ::testing::Test {
 protected:
  // The broker learns of a sign-out on its own session thread, a moment
  // after the agent closed its side.
  bool SignedOutSoon() {
    // Polls in real time, at most 250 times 20 ms, which is five seconds. The fake clock has no
    // influence on the broker's threads.
    for (int i = 0; i < 250 && broker_->SignedIn(kAccount); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !broker_->SignedIn(kAccount);
  }
  // One test calls this again for each of its cases, so it has to bear repetition: folders that
  // exist are accepted, and a broker that is still running is stopped and replaced.
  void SetUp() override {
    for (const char* folder : {"root", "MyStorage", "public_html", "auth", "program"})
      std::filesystem::create_directories(dir_ / folder);
    settings_.account = kAccount;
    settings_.nodeName = "node";
    settings_.rootPath = (dir_ / "root").string();
    settings_.mappingDirMyStorage = (dir_ / "MyStorage").string();
    settings_.mappingDirPublicHtml = (dir_ / "public_html").string();
    settings_.authPath = (dir_ / "auth").string();
    settings_.publicAccess = true;
    settings_.upnp = false;
    settings_.relay = {"", kAccount, "relay pass", ""};
    InitLog(dir_ / "cvagent.log");
    LogMask = LOG_EVENT;
    StartBroker({});
    table_.Register(HTTP_GET, &MakeHttpMethod<MappedPathGet>);
  }

  // The map leads from a relay port to the port the broker opens for it on this machine. Left
  // empty, the broker is not tied to particular ports and tests ask it with PublicPort.
  void StartBroker(std::map<uint16_t, uint16_t> publicPorts) {
    if (broker_) broker_->Stop();
    relaybroker::BrokerConfig config;
    config.accounts.push_back({kAccount, "relay pass", "relay-agent", std::move(publicPorts)});
    broker_ = std::make_unique<relaybroker::RelayBroker>(config);
    std::string error;
    // ASSERT leaves only this helper, not the calling test, and the address below is then not
    // updated.
    ASSERT_TRUE(broker_->Start(error)) << error;
    // A new broker gets a new control port, so the settings are rewritten here. Call this before a
    // controller is run.
    settings_.relay.broker = "127.0.0.1:" + std::to_string(broker_->ControlPort());
  }

  // Builds a controller on the fixture's window, settings and clock, bound to loopback with short
  // waits. The caller owns it and has to keep it until Join has returned.
  std::unique_ptr<CCVMiniMain> MakeController(bool upnp = false) {
    ControllerOptions options;
    options.clock = &clock_;
    options.localBindAddress = "127.0.0.1";
    options.localPort = localPort_;
    options.acceptWaitMs = 200;
    options.programFolder = (dir_ / "program").string();
    options.relayTimeoutMs = 3000;
    // This is empty unless a gateway was started, so StartGateway has to come before
    // MakeController.
    options.upnp.gateway.descriptionUrl = upnpUrl_;
    auto controller = std::make_unique<CCVMiniMain>(&window_, &settings_, "en",
                                                    "127.0.0.1:8080", upnp, nullptr, options);
    // The table with the path-echoing GET is put in before ServerThread runs, so the first request
    // already meets it.
    controller->context->methods = &table_;
    return controller;
  }

  // Runs ServerThread on a thread of its own, as the main window does.
  void Run(CCVMiniMain& controller) {
    // The controller is captured by reference. The result is written on this thread and read after
    // the join, which is what makes the plain int sufficient.
    runner_ = std::thread([this, &controller] { result_ = controller.ServerThread(); });
  }
  int Join() {
    // A test joins by itself to get the result, and TearDown calls this again; the check makes the
    // second call harmless.
    if (runner_.joinable()) runner_.join();
    return result_;
  }
  void TearDown() override { Join(); }

  // Counts the lines that contain the text, not its occurrences; a line holding it twice counts
  // once.
  size_t LogCount(const std::string& text) {
    size_t n = 0;
    for (const auto& line : relaytest::LogLines(dir_ / "cvagent.log", ""))
      n += line.find(text) != std::string::npos;
    return n;
  }

  testsupport::TempDir dir_{"relay-controller"};
  SettingsRecord settings_;
  RecordingWindow window_;
  ScriptedClock clock_;
  HttpMethodTable table_;
  std::unique_ptr<relaybroker::RelayBroker> broker_;
  // Chosen once per fixture, so the runs of one test use the same port one after another, and each
  // run has to release it for the next.
  uint16_t localPort_ = static_cast<uint16_t>(testsupport::FreePort());
  std::string upnpUrl_;
  std::thread runner_;
  int result_ = -1;
};

// Follows one run from start to stop: the address is announced, requests come in through the two
// relay ports and the local one, and the stop takes back the listeners and the sign-in.
TEST_F(RelayControllerTest, RelayPortsReachTheirFoldersAndAStopEndsTheRunCleanly) {
  auto controller = MakeController();
  Run(*controller);
  ASSERT_TRUE(window_.WaitForReachable());
  EXPECT_EQ(window_.Texts(WM_AGENT_SERVERSTATE, 1), std::vector<std::string>{"127.0.0.1/relay-agent"});
  EXPECT_EQ(controller->context->StatusCode(), 2);
  EXPECT_EQ(controller->context->StatusText(), "利用できます");
  uint16_t public80 = broker_->PublicPort(kAccount, 80), public8080 = broker_->PublicPort(kAccount, 8080);
  ASSERT_NE(public80, 0);
  ASSERT_NE(public8080, 0);

  struct Case {
    const char* what;
    uint16_t port;
    std::string path;
    std::string expected;
  } cases[] = {
      {"relay 80 is confined to the public folder", public80, "/node/MyStorage/a.txt",
       (dir_ / "public_html").string() + "/MyStorage/a.txt"},
      {"relay 80 reaches the public folder", public80, "/node/public_html/b.txt",
       (dir_ / "public_html").string() + "/b.txt"},
      {"relay 80 reaches the auth folder", public80, "/node/.auth/login.htm", (dir_ / "auth").string() + "/login.htm"},
      {"relay 8080 reaches the owner's folders", public8080, "/node/MyStorage/a.txt",
       (dir_ / "MyStorage").string() + "/a.txt"},
      {"the local listener runs beside the relay", localPort_, "/node/MyStorage/a.txt",
       (dir_ / "MyStorage").string() + "/a.txt"},
  };
  for (const auto& c : cases) {
    auto got = CurlGet(c.port, c.path);
    EXPECT_EQ(got.status, 200) << c.what;
    EXPECT_EQ(got.body, c.expected) << c.what;
  }
  EXPECT_EQ(CurlGet(public8080, "/othernode/MyStorage/a.txt").status, 403) << "the node name is checked";

  controller->RequestStop();
  EXPECT_EQ(Join(), 1);
  // These are the texts sent with wParam 0, in order: the first two from signing in, the last two
  // from stopping. The address travels with wParam 1 and is not among them.
  EXPECT_EQ(window_.Texts(), (std::vector<std::string>{"Connect", "Logout", "Disconnect", "Login"}));
  EXPECT_EQ(controller->context->StatusCode(), 0);
  EXPECT_EQ(controller->context->StatusText(), "利用できません。");
  EXPECT_TRUE(SignedOutSoon()) << "the broker saw the sign-out";
  // Status 0 stands for no HTTP answer at all, as opposed to an error status.
  EXPECT_EQ(CurlGet(localPort_, "/node/").status, 0) << "the local listener is closed";
  // A stop that was asked for must not be logged as a lost link, which would also lead to a
  // reconnect.
  EXPECT_EQ(LogCount("Unexpected disconnect."), 0u);
}

TEST_F(RelayControllerTest, WithoutPublicAccessNoRelayPort80IsMade) {
  settings_.publicAccess = false;
  auto controller = MakeController();
  Run(*controller);
  ASSERT_TRUE(window_.WaitForReachable());
  // Port 8080 is checked first to show that the relay is working, so the missing port 80 is due to
  // the setting. PublicPort gives 0 for a port that is not exposed.
  EXPECT_NE(broker_->PublicPort(kAccount, 8080), 0);
  EXPECT_EQ(broker_->PublicPort(kAccount, 80), 0);
  controller->RequestStop();
  EXPECT_EQ(Join(), 1);
}

TEST_F(RelayControllerTest, SignInErrorsAreRetriedOrEndTheStartAsTheirCodeSays) {
  // The refusals decide how a case ends. A hundred outnumber the sixteen attempts, so the sign-in
  // is given up after 15 pauses of 2 s, 30 s on the fake clock. Two refusals with code 10 are used
  // up after two pauses, 4 s, and the third attempt gets in. Codes 14 and 3 end the start at the
  // first attempt without a pause.
  struct Case {
    const char* what;
    int code;
    int refusals;
    int expectedResult;
    milliseconds waited;
    size_t attempts;
    int status;
    std::string statusText;
    const char* logLine;
  } cases[] = {
      {"error 6 sixteen times: fifteen pauses, then given up", 6, 100, 0, 15 * 2000ms, 16, 1,
       CCVMiniMain::kGaveUp, "Gave up connection."},
      {"error 14 at once, no retry", 14, 1, 0, 0ms, 1, 1, "", "agent@example.com Can't use account."},
      {"error 3 is not passing trouble", 3, 1, 0, 0ms, 1, 1, "VN_ERROR_INPUT_VALUE", "Critical Error."},
      {"error 10 twice, then signed in", 10, 2, 1, 2 * 2000ms, 3, 2, "利用できます", "VN_ERROR_RETRY_OK."},
  };
  for (const auto& c : cases) {
    // Gives each case a new broker without leftover refusals. The window and the clock are not
    // renewed.
    SetUp();
    broker_->RefuseSignIns(kAccount, c.code, c.refusals);
    auto controller = MakeController();
    // The clock keeps running across the cases, so the time waited is taken as a difference.
    auto start = clock_.Elapsed();
    Run(*controller);
    if (c.expectedResult == 1) {
      // The window also keeps the addresses of earlier cases, so waiting for the first one works
      // because just the last case signs in. Another successful case would have to wait for a
      // higher count.
      ASSERT_TRUE(window_.WaitForReachable()) << c.what;
      EXPECT_EQ(controller->context->StatusCode(), c.status) << c.what;
      controller->RequestStop();
    }
    EXPECT_EQ(Join(), c.expectedResult) << c.what;
    EXPECT_EQ(clock_.Elapsed() - start, c.waited) << c.what;
    EXPECT_EQ(LogCount("VN-Connect start"), c.attempts) << c.what;
    EXPECT_GE(LogCount(c.logLine), 1u) << c.what;
    if (c.expectedResult == 0) {
      EXPECT_EQ(controller->context->StatusCode(), c.status) << c.what;
      EXPECT_EQ(controller->context->StatusText(), c.statusText) << c.what;
    }
    // Joins the run before its log is removed, so the lines counted for the next case are its own.
    // The test framework calls TearDown once more at the end, which finds nothing left to join.
    TearDown();
    std::filesystem::remove(dir_ / "cvagent.log");
  }
}

TEST_F(RelayControllerTest, AStopDuringARetryWaitEndsTheRunBeforeTheNextAttempt) {
  broker_->RefuseSignIns(kAccount, 6, 100);
  auto controller = MakeController();
  clock_.onSleep = [&](int n, milliseconds) {
    // The third sleep still lies within the first pause of 2 s, so the pause must be made of
    // shorter sleeps with a look at the stop request between them.
    if (n == 3) controller->RequestStop();
  };
  Run(*controller);
  // The result is 0 because the run had not signed in yet; a stop after a sign-in gives 1.
  EXPECT_EQ(Join(), 0);
  EXPECT_EQ(LogCount("VN-Connect start"), 1u);
  EXPECT_LT(clock_.Elapsed(), 2000ms) << "the wait was cut short";
  EXPECT_TRUE(controller->StopRequested()) << "a stop request is never cleared";
}

TEST_F(RelayControllerTest, ACutLinkStopsPausesAndSignsInAgainWithTheLocalSide) {
  auto controller = MakeController();
  Run(*controller);
  ASSERT_TRUE(window_.WaitForReachable());
  // The refusals are set before the link is cut, so that the reconnect is sure to meet them.
  broker_->RefuseSignIns(kAccount, 6, 2);
  ASSERT_TRUE(broker_->CutLink(kAccount));
  ASSERT_TRUE(window_.WaitForReachable(2));
  EXPECT_EQ(LogCount("Unexpected disconnect."), 1u);
  EXPECT_EQ(LogCount("retry start."), 1u);
  EXPECT_EQ(window_.Texts(), (std::vector<std::string>{"Connect", "Logout", "Disconnect", "Login", "Connect",
                                                        "Logout"}));
  // The first new attempt follows after 30 s and is refused, the second 60 s later is refused too,
  // and the third another 60 s later succeeds: 150 s in all.
  EXPECT_EQ(clock_.Elapsed(), 30000ms + 2 * 60000ms) << "30 s pause, then attempts 60 s apart";
  // Refused attempts are not counted, so two means the first sign-in and the one after the cut.
  EXPECT_EQ(broker_->SignInCount(kAccount), 2);
  EXPECT_EQ(CurlGet(localPort_, "/node/MyStorage/a.txt").status, 200) << "the local listener is back";
  // The address may be announced a moment before the broker has exposed the port again, so the
  // port is waited for.
  uint16_t public8080 = broker_->WaitForPublicPort(kAccount, 8080, 5000);
  EXPECT_EQ(CurlGet(public8080, "/node/MyStorage/a.txt").status, 200) << "the relay listeners are back";
  // Waiting for the next event, the controller's thread rests.
  EXPECT_LT(ThreadCpuTime(runner_, 1s), 200ms) << "the controller thread spins after the reconnect";
  controller->RequestStop();
  EXPECT_EQ(Join(), 1);
}

TEST_F(RelayControllerTest, AStopDuringThePauseAfterADisconnectEndsTheRun) {
  auto controller = MakeController();
  clock_.onSleep = [&](int n, milliseconds) {
    // The start signs in at the first attempt and does not sleep, so the first sleep belongs to
    // the pause after the cut.
    if (n == 1) controller->RequestStop();
  };
  Run(*controller);
  ASSERT_TRUE(window_.WaitForReachable());
  ASSERT_TRUE(broker_->CutLink(kAccount));
  // The run had been signed in, so it ends with 1 although the link was lost.
  EXPECT_EQ(Join(), 1);
  EXPECT_LT(clock_.Elapsed(), 30000ms);
  EXPECT_EQ(broker_->SignInCount(kAccount), 1) << "no new sign-in";
  EXPECT_EQ(LogCount("retry start."), 0u);
}

TEST_F(RelayControllerTest, AFailedRelayListenerEndsTheStartWithoutAReconnect) {
  // The broker's port for relay port 8080 is taken, so the relay listener fails.
  int blocker = platform::relay::ListenTcp("127.0.0.1", 0, 1);
  // The blocker has to be listening before the broker is set up with its port, and it stays open
  // until the run has failed.
  ASSERT_GE(blocker, 0);
  // Replaces the broker from SetUp by one that must use the blocker's port for relay port 8080.
  // The sign-in itself still works, so the failure comes from the listener alone.
  StartBroker({{8080, platform::relay::LocalPort(blocker)}});
  auto controller = MakeController();
  Run(*controller);
  EXPECT_EQ(Join(), 0);
  controller.reset();  // the disconnect that followed must not reach a freed controller
  ::close(blocker);
  EXPECT_EQ(LogCount("WebServer 8080port listening Failed."), 1u);
  // The agent signs out by itself after the failure, and that must not look like a lost link and
  // start a reconnect.
  EXPECT_EQ(LogCount("Unexpected disconnect."), 0u);
  EXPECT_TRUE(SignedOutSoon()) << "the broker saw the sign-out";
}

class RelayControllerUpnpTest : public RelayControllerTest {
 protected:
  void StartGateway(std::vector<std::string> args) {
    // The gateway's address is not known before it has started. It reaches the controller through
    // upnpUrl_, so controllers have to be made after this.
    ASSERT_TRUE(relaytest::StartTestGateway(gateway_, dir_, std::move(args)));
    upnpUrl_ = gateway_.DescriptionUrl();
  }
  relaytest::TestGateway gateway_;
};

TEST_F(RelayControllerUpnpTest, AMappingIsReportedAndRemovedWhenTheRunStops) {
  StartGateway({});
  auto controller = MakeController(true);
  Run(*controller);
  ASSERT_TRUE(window_.WaitForReachable());
  auto info = window_.Texts(WM_AGENT_WEBDAVINFO, 0);
  ASSERT_EQ(info.size(), 1u);
  ASSERT_EQ(info[0].rfind("none@203.0.113.7:", 0), 0u) << info[0];
  // What follows the first colon is the external port the controller settled on. It is not known
  // beforehand, so it is read from the message and then used to check the context, the gateway's
  // log and the agent's log.
  std::string port = info[0].substr(info[0].find(':') + 1);
  // With a usable mapping the announced address is the gateway's external one, not the loopback
  // address of the runs without it.
  EXPECT_EQ(window_.Texts(WM_AGENT_SERVERSTATE, 1), std::vector<std::string>{"203.0.113.7/relay-agent"});
  EXPECT_EQ(controller->context->UpnpAddress(), "203.0.113.7:" + port);
  controller->RequestStop();
  EXPECT_EQ(Join(), 1);
  EXPECT_TRUE(relaytest::WaitForLogLine(gateway_.log, "delete " + port + " TCP"));
  EXPECT_EQ(LogCount("UPnP - Close port(" + port + ")."), 1u);
  // The last text shows that the window is told about the removal too, and not left with the
  // address of a closed port.
  EXPECT_EQ(window_.Texts(WM_AGENT_WEBDAVINFO, 0).back(), "visible");
}

TEST_F(RelayControllerUpnpTest, UnusableMappingsAreGivenUpAfterFiveAttemptsAndLeaveNothingBehind) {
  // The gateway reports a loopback address as its external one, which makes each mapping it grants
  // unusable.
  StartGateway({"--external-ip", "127.0.0.1"});
  auto controller = MakeController(true);
  Run(*controller);
  ASSERT_TRUE(window_.WaitForReachable());
  EXPECT_EQ(relaytest::LogLines(gateway_.log, "add ").size(), 5u);
  // As many deletions as additions: a mapping found unusable is taken back and not left in the
  // gateway.
  EXPECT_EQ(relaytest::LogLines(gateway_.log, "delete ").size(), 5u);
  // Five attempts have four pauses of 200 ms between them, 800 ms in all; none follows the last.
  EXPECT_EQ(clock_.Elapsed(), 4 * 200ms);
  EXPECT_TRUE(window_.Texts(WM_AGENT_WEBDAVINFO, 0).empty());
  // The start goes on without a mapping and announces the same address as a run with UPnP switched
  // off.
  EXPECT_EQ(window_.Texts(WM_AGENT_SERVERSTATE, 1), std::vector<std::string>{"127.0.0.1/relay-agent"});
  controller->RequestStop();
  EXPECT_EQ(Join(), 1);
}

TEST_F(RelayControllerUpnpTest, HundredRunsInARowLeakNoThreadSocketOrMapping) {
  StartGateway({});
  // Warm up once, so that process-wide objects made on first use are counted.
  {
    auto controller = MakeController(true);
    Run(*controller);
    ASSERT_TRUE(window_.WaitForReachable());
    controller->RequestStop();
    ASSERT_EQ(Join(), 1);
  }
  // The baseline is taken after the warm-up and after the counts have come to rest; threads still
  // closing would otherwise raise it and hide a leak.
  size_t fds = SettledCount(&CountFds), threads = SettledCount(&CountThreads);
  for (int run = 0; run < 100; ++run) {
    auto controller = MakeController(true);
    Run(*controller);
    // The window has kept the address of the warm-up run, so run 0 waits for the second address
    // and run 99 for the 101st.
    ASSERT_TRUE(window_.WaitForReachable(static_cast<size_t>(run) + 2)) << run;
    controller->RequestStop();
    ASSERT_EQ(Join(), 1) << run;
  }
  EXPECT_TRUE(SettlesAt(&CountFds, fds)) << CountFds() << " descriptors, " << fds << " before";
  EXPECT_TRUE(SettlesAt(&CountThreads, threads)) << CountThreads() << " threads, " << threads << " before";
  EXPECT_TRUE(SignedOutSoon()) << "the broker saw the sign-out";
  ASSERT_TRUE(relaytest::WaitForLogLine(gateway_.log, "delete ", 10s, 100));
  // One mapping for the warm-up and one for each of the hundred runs make 101, so a run that
  // needed a second attempt would show here as well.
  EXPECT_EQ(relaytest::LogLines(gateway_.log, "add ").size(), 101u);
  EXPECT_EQ(relaytest::LogLines(gateway_.log, "delete ").size(), 101u);
}

}  // namespace
