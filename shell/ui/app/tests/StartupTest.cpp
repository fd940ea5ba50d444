// Start-up decisions of the application with a node list in a scratch folder,
// a host that records what the windows were asked to do, the agent's account
// record in real shared memory and a registry answer given by the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <future>

#include "common/ServiceEndpoints.h"
#include "shell/storage/engine/CrvFileMonitor.h"
#include "common/account/ExchangeAccountInfo.h"
#include "shell/ui/app/ShellStrings.h"
#include "shell/ui/app/SkyfoldApp.h"
#include "tests/support/TestSupport.h"

namespace {

// Stands in for the windows: calls that would draw something become entries or counters a test can
// compare. Work from PostToUi is only queued, so its effects appear when the test thread runs
// RunUntil. The mutex guards `posted` alone; the other fields are written without it, so read them
// on the thread that caused the calls or after joining that thread.
class FakeHost : public IShellHost {
 public:
  void ShowMessage(const std::string& text, MessageIcon) override { messages.push_back(text); }
  bool CreateMainFrame() override {
    ++framesCreated;
    return true;
  }
  void ShowNodeListInMainFrame() override { ++nodeListsShown; }
  bool OpenNodeInMainFrame(const std::string& title, const std::string& path) override {
    opened.push_back(title + "@" + path);
    return true;
  }
  void DestroyMainFrame() override { ++framesDestroyed; }
  // A null title means the plain node list was asked for, so it is recorded as "<node list>"
  // instead of a title and path.
  void OpenNodeInNewFrame(const std::string* title, const std::string& path) override {
    newFrames.push_back(title ? *title + "@" + path : "<node list>");
  }
  void PostToUi(std::function<void()> work) override {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(work));
    cv.notify_all();
  }
  // Refuses while `viewActive` is false and records nothing then, which lets a test tell a kept
  // monitor from a delivered one. The recorded pointers are not owned.
  bool DeliverFileMonitor(int message, CCrvFileMonitor* monitor) override {
    if (!viewActive) return false;
    delivered.emplace_back(message, monitor);
    return true;
  }
  // Runs posted work until `done` holds or the time runs out.
  bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
    // The deadline is set once for the whole call, not anew for each wait. It bounds only the
    // waiting: work already queued still runs after it.
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex);
        // When the queue stays empty until the deadline, `done` is asked one last time, so a
        // condition that became true during the wait still counts.
        if (!cv.wait_until(lock, end, [&] { return !posted.empty(); })) return done();
        work = std::move(posted.front());
        posted.pop_front();
      }
      // Runs after the lock's scope has ended, because work that itself calls PostToUi would
      // otherwise lock the same non-recursive mutex twice.
      work();
    }
    return true;
  }

  std::vector<std::string> messages, opened, newFrames;
  int framesCreated = 0, nodeListsShown = 0, framesDestroyed = 0;
  bool viewActive = false;
  std::vector<std::pair<int, CCrvFileMonitor*>> delivered;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> posted;
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CORVANE_RUNTIME_DIR", (tmp_ / "run").c_str(), 1);
    // Only the "run" folder is made here. The "config" folder appears when WriteNodeList, or a
    // test writing the file itself, creates it.
    std::filesystem::create_directories(tmp_ / "run");
    paths_.nodeList = tmp_ / "config" / "CorvaneShellNodeConf.dat";
    paths_.settings = tmp_ / "config" / "CorvaneShell.ini";
    paths_.sessionLog = tmp_ / "state" / "CorvaneShellSessionLog.txt";
  }
  // The variable belongs to the whole process, so leaving it set would hand this test's folder to
  // whatever runs next.
  void TearDown() override { unsetenv("CORVANE_RUNTIME_DIR"); }

  // Returns the application before InitInstance, so a test can still replace the prober factory or
  // the account fetch. With `listen` false the application does not answer a second instance.
  std::unique_ptr<CSkyfoldApp> MakeApp(bool listen = false) {
    auto app = std::make_unique<CSkyfoldApp>(paths_, app_);
    app->SetListenForSecondInstances(listen);
    app->SetProberFactory([] { return std::make_unique<FixedProber>(); });
    return app;
  }
  // A node list file with these nodes (title, address, node name, kind).
  void WriteNodeList(const std::vector<std::tuple<std::string, std::string, std::string, int>>& nodes,
                     int type = 1) {
    BlowFishIO key;
    CNodeItemList list(&key);
    // save() takes no path, so the list must learn it from this load, even when the file does not
    // exist yet; the result is therefore not checked. On an existing file the new nodes join those
    // already stored.
    list.load(paths_.nodeList);
    std::filesystem::create_directories(paths_.nodeList.parent_path());
    for (const auto& [title, address, nodeName, kind] : nodes)
      list.addNode(type, address, nodeName, "user@example.com", "pw", "/", title, kind, 0, 3);
    ASSERT_EQ(list.save(), 0);
  }
  // Reads the file back through a fresh list, so it shows what is on disk and not what an
  // application holds in memory. It uses EXPECT because a failing ASSERT cannot return from a
  // function that has a result.
  std::map<std::string, std::string> SavedAddresses() {
    BlowFishIO key;
    CNodeItemList list(&key);
    EXPECT_EQ(list.load(paths_.nodeList), 0);
    std::map<std::string, std::string> out;
    for (const auto& [title, node] : list.nodes()) out[title] = node->address;
    return out;
  }

  class FixedProber : public INodeProber {
   public:
    // Answers at once by title: 200 for "Home", 504 for others. Abort therefore has nothing to
    // interrupt.
    int Probe(const CNodeItem& node) override { return node.title == "Home" ? 200 : 504; }
    void Abort() override {}
  };

  testsupport::TempDir tmp_{"shell-startup"};
  ShellPaths paths_;
  // The process id keeps test processes running side by side apart, while two applications made in
  // one test share the name, as two instances of one program would.
  std::string app_ = "StartupTest" + std::to_string(getpid());
  FakeHost host_;
};

TEST_F(StartupTest, ShowsTheNodeListAndConvertsOldAddressesOnce) {
  WriteNodeList({{"Home", "home.example:8081", "home", 6},
                 {"Office", "http://office.example", "office", 1},
                 {"Disk", "https://disk.example", "", 9}});
  auto before = std::filesystem::last_write_time(paths_.nodeList);
  {
    auto app = MakeApp();
    ASSERT_TRUE(app->InitInstance({}, host_));
    EXPECT_EQ(host_.framesCreated, 1);
    EXPECT_EQ(host_.nodeListsShown, 1);
    EXPECT_TRUE(host_.messages.empty());
    EXPECT_EQ(app->nodeList().nodes().size(), 3u);
    app->ExitInstance();
  }
  auto saved = SavedAddresses();
  EXPECT_EQ(saved["Home"], "http://home.example:8081");
  EXPECT_EQ(saved["Office"], "http://office.example");
  EXPECT_EQ(saved["Disk"], "https://disk.example");
  auto converted = std::filesystem::last_write_time(paths_.nodeList);
  EXPECT_NE(converted, before);
  {
    auto app = MakeApp();
    // Every address has a scheme by now, so this start finds nothing to convert and must leave the
    // write time alone.
    ASSERT_TRUE(app->InitInstance({}, host_));
    app->ExitInstance();
  }
  EXPECT_EQ(std::filesystem::last_write_time(paths_.nodeList), converted) << "a second start saves nothing";
  EXPECT_TRUE(testsupport::ReadFile(paths_.sessionLog).find("INFO: CSkyfoldApp::ExitInstance() invoked...") !=
              std::string::npos);
}

// A file that cannot be read must not stop the start, but saving must then fail, since the list in
// memory does not hold what the file held. The original bytes are expected under the same name
// with ".unreadable" added.
TEST_F(StartupTest, AnUnreadableNodeListIsNeverSavedOver) {
  std::filesystem::create_directories(paths_.nodeList.parent_path());
  testsupport::WriteFile(paths_.nodeList, std::string(64, 'x'));
  auto app = MakeApp();
  ASSERT_TRUE(app->InitInstance({}, host_));
  EXPECT_NE(app->SaveNodeList(), 0);
  app->ExitInstance();
  EXPECT_EQ(testsupport::ReadFile(paths_.nodeList.string() + ".unreadable"), std::string(64, 'x'));
}

TEST_F(StartupTest, RefusedCommandLinesEndStartUpWithMessage215) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"/shortcut", "Home:/docs"}, std::vector<std::string>{"/CRVNODE"},
        std::vector<std::string>{"x"}}) {
    // A new host for each case keeps the count of messages at exactly one per refused command
    // line.
    FakeHost host;
    auto app = MakeApp();
    EXPECT_FALSE(app->InitInstance(args, host)) << args[0];
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], ShellString(215, ShellLanguage::English));
    // These command lines are refused before a main frame exists, unlike a shortcut whose node is
    // not found, where the frame is destroyed again.
    EXPECT_EQ(host.framesCreated, 0);
    app->ExitInstance();
  }
}

TEST_F(StartupTest, ShortcutsOpenTheirNodeOrEndWithMessage212) {
  WriteNodeList({{"Home", "http://h", "home", 6}, {"My disk", "https://d", "", 9}});
  {
    // WriteNodeList gives its nodes one common user name, so the disk's is changed to "alice"
    // here; the "DISK_alice" case below depends on it.
    BlowFishIO key;
    CNodeItemList list(&key);
    list.load(paths_.nodeList);
    list.lookup("My disk")->userName = "alice";
    ASSERT_EQ(list.save(), 0);
  }
  struct Case {
    std::vector<std::string> args;
    bool starts;
    std::string opened;
  } cases[] = {
      {{"/crvnode", "/shortcut", "home:/docs"}, true, "Home@/docs"},
      {{"/crvnode", "/shortcut", "home:"}, true, "Home@/"},
      {{"/crvnode", "/shortcut", "DISK_alice:/a"}, true, "My disk@/a"},
      {{"/crvnode", "/shortcut", "nocolon"}, false, ""},
      {{"/crvnode", "/shortcut", ":/x"}, false, ""},
      {{"/crvnode", "/shortcut", "nobody:/x"}, false, ""},
      {{"/shfolder", "/shortcut", "home:/x"}, false, ""},  // Home is not a shared folder
  };
  // Traced cases: "home:/docs" opens title "Home" at "/docs"; "home:" has an empty path and opens
  // "/"; "DISK_alice:/a" reaches "My disk", the node of kind 9 whose user is alice. Text without a
  // colon, or with nothing before it, names no node.
  for (const auto& c : cases) {
    FakeHost host;
    auto app = MakeApp();
    EXPECT_EQ(app->InitInstance(c.args, host), c.starts) << c.args[2];
    if (c.starts) {
      EXPECT_EQ(host.opened, std::vector<std::string>{c.opened});
    } else {
      EXPECT_EQ(host.messages, std::vector<std::string>{ShellString(212, ShellLanguage::English)})
          << c.args[2];
      EXPECT_EQ(host.framesDestroyed, 1) << "the main window goes";
    }
    app->ExitInstance();
  }
}

TEST_F(StartupTest, TheAccountImportMergesTheAgentsNodes) {
  WriteNodeList({{"Home", "http://home.example:8081", "home", 6}});
  // Value-initialised, so fields not set below are zero. The record must be published before
  // InitInstance, which receives the name of the mapping after "/eai" and reads the account from
  // it.
  ExchangeAccountRecord record{};
  SetRecordText(record.mailAddress, "user@example.com");
  SetRecordText(record.password, "new-password");
  SetRecordText(record.nodeName, "home");
  record.nodeKind = 6;
  ASSERT_TRUE(CExchangeAccountInfo::SetExchangeAccountInfo(record));

  auto app = MakeApp();
  std::string mailSeen;
  // Replaces the request for the account's nodes: it fills `out` and returns 200 as the status.
  // The mail address it receives must be the one from the shared record.
  app->SetAccountFetch(
      [&](const std::string& mail, const std::string&, std::vector<std::unique_ptr<CNodeItem>>& out) {
        mailSeen = mail;
        // Nodes are built with an empty password and an empty title, so the titles and passwords
        // checked later come from the import.
        auto add = [&](const char* address, const char* name, const char* user, int kind) {
          out.push_back(std::make_unique<CNodeItem>(1, address, name, user, "", "/", "", kind, 0, 3));
        };
        add("", "home", "user@example.com", 6);                  // exists: only the password follows
        add("laptop.example", "lap", "user@example.com", 1);     // bare host: scheme and port
        add("nas.example:9000", "lap", "other@example.com", 4);  // same title twice, then thrice
        add("", "lap", "third@example.com", 5);
        add("", "", "user@example.com", 9);  // the online disk: default endpoint, titled by user
        out[0]->password = "ignored-but-not-empty";
        return 200;
      });
  ASSERT_TRUE(app->InitInstance({"/eai", CExchangeAccountInfo::GetMappingName()}, host_));
  EXPECT_EQ(mailSeen, "user@example.com");
  app->ExitInstance();

  BlowFishIO key;
  CNodeItemList saved(&key);
  ASSERT_EQ(saved.load(paths_.nodeList), 0);
  // One node existed and five are fetched, but the fetched "home" merges into "Home": 1 + 5 - 1 =
  // 5.
  ASSERT_EQ(saved.nodes().size(), 5u);
  // The password comes from the shared record, not from the fetched node. That node's empty
  // address must not replace the stored one.
  EXPECT_EQ(saved.lookup("Home")->password, "new-password");
  EXPECT_EQ(saved.lookup("Home")->address, "http://home.example:8081");
  // "laptop.example" gains both scheme and port 8081, while "nas.example:9000" keeps its own port
  // and gains only the scheme. An empty address becomes the node service's, or the disk service's
  // for kind 9.
  EXPECT_EQ(saved.lookup("lap")->address, "http://laptop.example:8081");
  EXPECT_EQ(saved.lookup("lap (2)")->address, "http://nas.example:9000");
  EXPECT_EQ(saved.lookup("lap (3)")->address, CurrentServiceEndpoints().nodeService);
  ASSERT_TRUE(saved.lookup("user@example.com"));
  EXPECT_EQ(saved.lookup("user@example.com")->address, CurrentServiceEndpoints().diskApi);
}

TEST_F(StartupTest, ASecondInstanceHandsOverAndItsMergeSurvivesTheFirstsSave) {
  WriteNodeList({{"Home", "http://h", "home", 6}});
  auto first = MakeApp(true);
  ASSERT_TRUE(first->InitInstance({}, host_));

  // The second process is a thread here: it saves a new node (as its account
  // import would), hands over and ends.
  FakeHost secondHost;
  auto second = MakeApp();
  // Needs a thread of its own: the hand-over shows up as work posted to the first instance's host,
  // and this thread has to run that work in RunUntil.
  auto handedOver = std::async(std::launch::async, [&] {
    bool started = second->InitInstance({}, secondHost);
    if (!started) {
      second->nodeList().addNode(1, "http://new", "new", "u", "p", "/", "New", 1, 0, 3);
      second->SaveNodeList();
    }
    return started;
  });
  // The node list the second instance saved before handing over would be
  // written over by the first's next save unless it takes it in.
  ASSERT_TRUE(host_.RunUntil([&] { return !host_.newFrames.empty(); }));
  // get() also waits for the second instance's save, so its node is in the file before the first
  // instance saves below. It makes reading `secondHost` here free of a race too.
  EXPECT_FALSE(handedOver.get()) << "the second instance ends";
  EXPECT_TRUE(second->HandedOver()) << "as a success";
  EXPECT_EQ(host_.newFrames, std::vector<std::string>{"<node list>"});
  EXPECT_EQ(secondHost.framesCreated, 0);

  // Gives the first instance a change of its own to write. "New" was never added to its list by
  // this test, so it can survive only from the file.
  first->nodeList().lookup("Home")->folder = "/changed";
  ASSERT_EQ(first->SaveNodeList(), 0);
  auto saved = SavedAddresses();
  EXPECT_EQ(saved.count("New"), 1u) << "the other instance's node was kept";
  second->ExitInstance();
  first->ExitInstance();
}

// Nodes added and then deleted or renamed here stay so after a restart,
// although another process wrote the file in between: the merge takes in
// only the node that process added.
TEST_F(StartupTest, TheNodeListMergeTakesInOnlyWhatAnotherProcessWrote) {
  WriteNodeList({{"Home", "http://h", "home", 6}, {"Office", "http://o", "office", 1}});
  {
    auto app = MakeApp();
    ASSERT_TRUE(app->InitInstance({}, host_));
    ASSERT_NE(app->nodeList().addNode(1, "http://t", "temp", "u", "p", "/", "Temp", 1, 0, 3), nullptr);
    ASSERT_NE(app->nodeList().addNode(1, "http://n", "named", "u", "p", "/", "Named", 1, 0, 3), nullptr);
    // This save puts "Temp" and "Named" into the file, so the other process loads them and writes
    // them back. A merge that took in every title missing from memory would bring them back after
    // their deletion.
    ASSERT_EQ(app->SaveNodeList(), 0);
    // Another process adds a node to the file.
    {
      BlowFishIO key;
      CNodeItemList other(&key);
      ASSERT_EQ(other.load(paths_.nodeList), 0);
      ASSERT_NE(other.addNode(1, "http://x", "other", "u", "p", "/", "Other", 1, 0, 3), nullptr);
      ASSERT_EQ(other.save(), 0);
    }
    // Here: the added node and an old one deleted, the other added one renamed.
    ASSERT_EQ(app->nodeList().remove("Temp"), 0);
    ASSERT_EQ(app->nodeList().remove("Office"), 0);
    // The rename is done as a removal and an addition with the same address and node name under a
    // new title.
    ASSERT_EQ(app->nodeList().remove("Named"), 0);
    ASSERT_NE(app->nodeList().addNode(1, "http://n", "named", "u", "p", "/", "Renamed", 1, 0, 3), nullptr);
    ASSERT_EQ(app->SaveNodeList(), 0);
    app->ExitInstance();
  }
  auto restarted = MakeApp();
  ASSERT_TRUE(restarted->InitInstance({}, host_));
  std::vector<std::string> titles;
  for (const auto& [title, node] : restarted->nodeList().nodes()) titles.push_back(title);
  std::sort(titles.begin(), titles.end());
  // The file held Home, Office, Temp, Named and Other; memory held Home and Renamed. Only Other is
  // news from outside, which leaves these three.
  EXPECT_EQ(titles, (std::vector<std::string>{"Home", "Other", "Renamed"}));
  restarted->ExitInstance();
}

TEST_F(StartupTest, AShortcutHandedOverOpensInANewFrame) {
  WriteNodeList({{"Home", "http://h", "home", 6}});
  auto first = MakeApp(true);
  ASSERT_TRUE(first->InitInstance({}, host_));
  FakeHost secondHost;
  auto second = MakeApp();
  auto started = std::async(std::launch::async, [&] {
    // The switches are accepted with "-" as well as "/". The frame opens in the first instance's
    // host, under the stored title "Home" although "home" was typed.
    return second->InitInstance({"-crvnode", "-shortcut", "home:/docs"}, secondHost);
  });
  ASSERT_TRUE(host_.RunUntil([&] { return !host_.newFrames.empty(); }));
  EXPECT_FALSE(started.get());
  EXPECT_EQ(host_.newFrames, std::vector<std::string>{"Home@/docs"});
  second->ExitInstance();
  first->ExitInstance();
}

TEST_F(StartupTest, AFirstInstanceThatDiedDoesNotDropTheStart) {
  auto first = MakeApp(false);  // publishes a record but nobody answers
  ASSERT_TRUE(first->InitInstance({}, host_));
  FakeHost secondHost;
  auto second = MakeApp();
  // With no answer from the first instance, the second must start normally and create its own
  // frame instead of ending as handed over.
  EXPECT_TRUE(second->InitInstance({}, secondHost));
  EXPECT_EQ(secondHost.framesCreated, 1);
  second->ExitInstance();
  first->ExitInstance();
}

// Status results: applied by node identity on the user-interface thread.
class GateProber : public INodeProber {
 public:
  explicit GateProber(std::shared_future<void> gate) : gate_(std::move(gate)) {}
  // Blocks until the gate opens or Abort is called; an abort wins and gives 0. Setting the promise
  // does not notify `cv_`, so a test opens the gate first and then calls Wake to have the
  // condition checked again.
  int Probe(const CNodeItem&) override {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] {
      return aborted_ || gate_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    return aborted_ ? 0 : 200;
  }
  void Abort() override {
    // The flag is set under the mutex, so a probe between checking its condition and going to
    // sleep cannot miss it. It is not reset: later probes of this object return 0 at once.
    std::lock_guard lock(mutex_);
    aborted_ = true;
    cv_.notify_all();
  }
  void Wake() { cv_.notify_all(); }

 private:
  std::shared_future<void> gate_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool aborted_ = false;
};

TEST_F(StartupTest, StatusResultsReachOnlyTheNodeThatWasProbed) {
  WriteNodeList(
      {{"Home", "http://h", "home", 6}, {"Gone", "http://g", "gone", 1}, {"Edited", "http://e", "e", 1}});
  auto app = MakeApp();
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  // Borrowed from the object the factory hands to the application, so it may be used only while
  // the application keeps that prober. The pointer is set when the factory runs.
  GateProber* prober = nullptr;
  app->SetProberFactory([&] {
    auto p = std::make_unique<GateProber>(gate);
    prober = p.get();
    return p;
  });
  ASSERT_TRUE(app->InitInstance({}, host_));
  EXPECT_TRUE(app->IsNodeStatusPassRunning());
  EXPECT_TRUE(app->StartMonitorThread()) << "a running pass is not started twice";
  // While the pass probes its snapshot, the user removes one node and edits
  // another's address.
  app->nodeList().remove("Gone");
  app->nodeList().lookup("Edited")->address = "http://elsewhere";
  // The gate opens only after both edits, so the results are certain to come back to a list that
  // has changed since the pass began.
  open.set_value();
  prober->Wake();
  app->WaitForNodeStatusPass();
  // The condition is never true on purpose: this runs posted results for a full second, giving
  // wrong ones time to show up as well.
  host_.RunUntil([] { return false; }, std::chrono::seconds(1));
  // A 200 gives status 2. The edited node keeps 0, because the result belongs to its former
  // address.
  EXPECT_EQ(app->nodeList().lookup("Home")->status.load(), 2);
  EXPECT_EQ(app->nodeList().lookup("Edited")->status.load(), 0);
  app->ExitInstance();
}

TEST_F(StartupTest, ExitAbortsAProbeThatHangs) {
  WriteNodeList({{"Home", "http://h", "home", 6}});
  auto app = MakeApp();
  std::promise<void> never;
  // The promise is never fulfilled, so only Abort can end the probe. get_future may be called once
  // per promise, so this factory serves a single prober.
  app->SetProberFactory([&] { return std::make_unique<GateProber>(never.get_future().share()); });
  ASSERT_TRUE(app->InitInstance({}, host_));
  auto exited = std::async(std::launch::async, [&] { return app->ExitInstance(); });
  EXPECT_EQ(exited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(StartupTest, AnEditThatEndsWithoutAnActiveViewWaitsForOne) {
  auto app = MakeApp();
  ASSERT_TRUE(app->InitInstance({}, host_));
  CNodeItem node;
  CCrvFileMonitor monitor(&node, (tmp_ / "f").string(), "/f", 0);
  app->OnFileClosedModified(&monitor);
  // The host has no active view and refuses the monitor, so the application must keep it pending
  // instead of dropping the edit.
  host_.RunUntil([&] { return app->PendingFileMonitorCount() == 1; });
  EXPECT_EQ(app->PendingFileMonitorCount(), 1u);
  EXPECT_TRUE(host_.delivered.empty());
  host_.viewActive = true;
  app->DeliverPendingFileMonitors();
  ASSERT_EQ(host_.delivered.size(), 1u);
  EXPECT_EQ(host_.delivered[0].first, WM_FILE_CLOSED_MODIFIED);
  EXPECT_EQ(host_.delivered[0].second, &monitor);
  app->ExitInstance();
}

TEST_F(StartupTest, ExitIsRefusedWhileAFrameTransfers) {
  auto app = MakeApp();
  ASSERT_TRUE(app->InitInstance({}, host_));
  struct Frame : ITopLevelFrame {
    void PostClose() override { ++closes; }
    void PostNodeStatusChanged(const std::string&) override {}
    void SendRefresh() override {}
    int closes = 0;
  } frame;
  app->AddFrame(&frame);
  app->AsyncTransferStarted(&frame);
  // The second start of the same frame must not add a second entry; otherwise the single finish
  // below would leave exit refused.
  app->AsyncTransferStarted(&frame);
  EXPECT_FALSE(app->OnUpdateAppExit());
  EXPECT_FALSE(app->OnAppExit());
  // Exactly one message after both calls: OnUpdateAppExit reports the state silently, and
  // OnAppExit tells the user.
  EXPECT_EQ(host_.messages, std::vector<std::string>{ShellString(211, ShellLanguage::English)});
  app->FrameFinishedAsyncTransfer(&frame);
  EXPECT_TRUE(app->OnAppExit()) << "one entry per frame, however often it started";
  EXPECT_EQ(frame.closes, 1);
  // The frame lives on this test's stack and is destroyed before the application, so it has to be
  // taken out of the application's list first.
  app->RemoveFrame(&frame);
  app->ExitInstance();
}

}  // namespace
