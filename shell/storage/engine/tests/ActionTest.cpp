// The queued actions against scripted WebDAV servers on loopback: what each
// one does with the answers it gets, and what it leaves on the local disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "platform/http/tests/FaultServer.h"
#include "shell/storage/engine/CrvComnActionFileSystem.h"
#include "shell/storage/engine/CrvComnActionNodeToNode.h"
#include "shell/storage/engine/CrvComnActionTransfer.h"
#include "shell/storage/engine/CrvComnManager.h"
#include "shell/storage/engine/CrvFileMonitorManager.h"
#include "shell/storage/engine/tests/CancelAtClose.h"
#include "shell/storage/services/CrvFileSystemService.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testhttp::Connection;
using testhttp::FaultServer;
using testhttp::SeenRequest;

namespace {

// The port is known only once the server is up, so nodes are built after their server. The "N"
// ends up as the first path segment: an action on /d/new reaches the server as /N/d/new.
CNodeItem NodeAt(const FaultServer& server) {
  return CNodeItem(1, "http://127.0.0.1:" + std::to_string(server.Port()), "N", "me@example.com", "secret",
                   "/", "node", 6, 0, 0);
}

// Must run before the action does and on the service it will really use. With 300 ms instead of
// the normal timeouts, a server that stalls ends the request as a failure soon enough for a test.
void Quick(CCrvFileTransferService& t) {
  t.CCrvFtWebDav::RequestOptions().timeouts.receive = 300ms;
  t.CCrvFtWebDav::RequestOptions().timeouts.send = 300ms;
}

// Reduces the recorded requests to their methods, in recorded order, so a test can count or
// compare them.
std::vector<std::string> Methods(FaultServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.Requests()) out.push_back(r.method);
  return out;
}

// gtest builds a new fixture for each test, so each starts with its own directory. Cases looped
// inside one test share it and have to reset their files themselves.
class Action : public ::testing::Test {
 protected:
  std::string Local(const std::string& name) const { return (dir_ / name).string(); }
  testsupport::TempDir dir_{"corvane-action"};
};

// The local file goes only after the server took the whole upload with 2xx.
TEST_F(Action, UploadAndDeleteRemovesTheLocalFileOnlyAfterA2xx) {
  // refuseEarly makes the server answer without reading the body, and abortFirst sets the abort
  // before the run. want also decides the fate of the local file: it is gone for COMN_ACTION_DONE
  // and still there for the other results.
  struct Case {
    const char* name;
    std::function<void(Connection&)> answer;
    bool refuseEarly;
    bool abortFirst;
    int want;
  } cases[] = {
      {"created", [](Connection& c) { c.Answer(201, ""); }, false, false, COMN_ACTION_DONE},
      {"no content", [](Connection& c) { c.Answer(204, ""); }, false, false, COMN_ACTION_DONE},
      {"server error", [](Connection& c) { c.Answer(500, "no"); }, false, false, COMN_ACTION_FAILED},
      {"no answer in time", [](Connection& c) { c.Stall(); }, false, false, COMN_ACTION_FAILED},
      {"refused before the body", [](Connection& c) { c.Answer(403, "no"); }, true, false,
       COMN_ACTION_FAILED},
      {"aborted", [](Connection& c) { c.Answer(201, ""); }, false, true, COMN_ACTION_ABORTED},
  };
  for (const auto& c : cases) {
    // Written again for each case, because a successful case deletes it.
    testsupport::WriteFile(Local("up.bin"), std::string(50000, 'u'));
    FaultServer server([&](SeenRequest&, Connection& conn) { c.answer(conn); });
    server.skipBody = c.refuseEarly;
    CNodeItem node = NodeAt(server);
    CCrvComnActionUpldLocalDel action("\"up.bin\"", &node, "/d/up.bin", Local("up.bin"));
    EXPECT_EQ(action.GetKind(), COMN_KIND_UPLOAD_LOCAL_DELETE);
    // The stalling case depends on this: nothing is ever answered, so only the receive timeout
    // turns the wait into COMN_ACTION_FAILED.
    Quick(action.GetTransferService());
    // The server would answer 201 here, so the aborted result and the surviving file can come only
    // from the abort.
    if (c.abortFirst) action.Abort();
    EXPECT_EQ(action.RunMainAction(), c.want) << c.name;
    EXPECT_EQ(fs::exists(Local("up.bin")), c.want != COMN_ACTION_DONE) << c.name;
  }
}

// Puts a shell script in the place of the desktop opener, so a test can read which path was handed
// over without starting a real program.
class ViewSteps : public Action {
 protected:
  void SetUp() override {
    // The script appends its first argument to a file "opened" in its own directory. The newline
    // that echo adds is what Opened() takes as the sign of a complete line.
    testsupport::WriteFile(dir_ / "opener.sh", "#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/opened\"\n");
    // The file is started as a program, which needs the execute bits.
    chmod((dir_ / "opener.sh").c_str(), 0755);
    setenv("CORVANE_OPENER", (dir_ / "opener.sh").c_str(), 1);
  }
  // The environment belongs to the whole process. Left set, the variable would point later tests
  // at a script in a deleted directory.
  void TearDown() override { unsetenv("CORVANE_OPENER"); }
  // What the opener was given, once it has written a whole line.
  std::string Opened() {
    // The opener is a process of its own, so its output is polled for, up to 1000 times 10 ms,
    // about ten seconds. After that the text read so far, perhaps empty, is returned and the
    // caller's comparison fails instead of hanging.
    std::string text;
    for (int i = 0; i < 1000; ++i) {
      if (fs::exists(dir_ / "opened")) text = testsupport::ReadFile(dir_ / "opened");
      if (!text.empty() && text.back() == '\n') break;
      std::this_thread::sleep_for(10ms);
    }
    return text;
  }
};

TEST_F(ViewSteps, TheDownloadedFileIsOpenedReadOnlyOrWatched) {
  FaultServer server([](SeenRequest&, Connection& c) { c.Answer(200, "remote text"); });
  CNodeItem node = NodeAt(server);
  struct Case {
    int mode;
  } cases[] = {{COMN_VIEW_OPEN}, {COMN_VIEW_READONLY}, {COMN_VIEW_MONITOR}};
  for (const auto& c : cases) {
    // The script appends, so a line left by the previous mode would make Opened() return at once
    // with the wrong path. Removing a file that does not exist, as in the first round, is no
    // error.
    fs::remove(dir_ / "opened");
    // One file per mode, so the file made read-only in one round is not the target of the next
    // download.
    std::string local = Local("file" + std::to_string(c.mode) + ".txt");
    testsupport::WriteFile(local, "old");
    // Declared before the engine and so destroyed after it, since the engine keeps a pointer to
    // it.
    CCrvFileMonitorManager monitors;
    CCrvComnManager engine;
    engine.SetMonitorManager(&monitors);
    engine.SetSilent(true);
    // Passed as a raw pointer because the engine deletes the actions registered with it.
    auto* action = new CCrvComnActionDownload("\"f\"", &node, "/d/f.txt", local);
    action->SetViewMode(c.mode);
    engine.RegisterAction(action);
    engine.Start();
    EXPECT_EQ(Opened(), local + "\n") << c.mode;
    // Opening is not the end of the action. The mode bits and the monitor count are read only
    // after the engine thread has been joined.
    engine.Stop();
    EXPECT_EQ(testsupport::ReadFile(local), "remote text");
    struct stat st {};
    ASSERT_EQ(stat(local.c_str(), &st), 0);
    if (c.mode == COMN_VIEW_READONLY) {
      // 0222 covers the write bits of owner, group and others, and all three must be clear.
      EXPECT_EQ(st.st_mode & 0222, 0u);
    }
    if (c.mode == COMN_VIEW_MONITOR) {
      EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    }
    // This manager is never started, so no polling can change the count: it shows only what the
    // view step added.
    EXPECT_EQ(monitors.GetMonitorCount(), c.mode == COMN_VIEW_MONITOR ? 1u : 0u) << c.mode;
  }
}

TEST_F(ViewSteps, AMonitorGetsTheOpenedProgramAndTheFilesPaths) {
  FaultServer server([](SeenRequest&, Connection& c) { c.Answer(200, "remote text"); });
  CNodeItem node = NodeAt(server);
  // Run by hand without an engine, so the download and the view step have to be called in that
  // order below.
  CCrvComnActionDownload action("\"f\"", &node, "/d/f.txt", Local("f.txt"));
  class Catch : public IMonitorManagerFileStatusCallback {
   public:
    void OnFileStatusUnknown(CCrvFileMonitor*) override {}
    void OnFileOpenUnchanged(CCrvFileMonitor* m) override { Take(m); }
    void OnFileOpenModified(CCrvFileMonitor*) override {}
    void OnFileClosedUnchanged(CCrvFileMonitor*) override {}
    void OnFileClosedModified(CCrvFileMonitor*) override {}
    // An unchanged open file can be reported at every poll. Only the first report is kept, as
    // copied text, so the test does not need the monitor pointer afterwards.
    void Take(CCrvFileMonitor* m) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!seen) seen = m->GetLocalPath() + "|" + m->GetRemotePath() + "|" + m->GetNode()->title;
      got.Set();
    }
    std::mutex mutex;
    std::optional<std::string> seen;
    platform::Event got{platform::Event::Reset::Manual};
  } callback;
  // Declared after the callback, so it is destroyed first and the callback outlives its user.
  CCrvFileMonitorManager monitors;
  monitors.SetCallback(&callback);
  monitors.SetPollInterval(10ms);
  monitors.Start();
  action.SetMonitorManager(&monitors);
  ASSERT_EQ(action.RunMainAction(), COMN_ACTION_DONE);
  ASSERT_EQ(action.RunViewMonitorAction(), COMN_ACTION_DONE);
  ASSERT_TRUE(callback.got.WaitFor(10s));
  // seen is read below without the mutex, which relies on the callbacks having ended here.
  monitors.Stop();
  EXPECT_EQ(*callback.seen, Local("f.txt") + "|/d/f.txt|node");
}

TEST_F(ViewSteps, AnOpenerThatCannotStartFailsTheStep) {
  // Replaces the script from SetUp with a path that is never created; TearDown clears the variable
  // as usual.
  setenv("CORVANE_OPENER", (dir_ / "missing-opener").c_str(), 1);
  testsupport::WriteFile(Local("f.txt"), "x");
  // The node is null and nothing is downloaded: the three view steps must fail on the opener
  // alone.
  CCrvComnActionDownload action("\"f\"", nullptr, "/d/f.txt", Local("f.txt"));
  EXPECT_EQ(action.RunViewAction(), COMN_ACTION_FAILED);
  EXPECT_EQ(action.RunViewReadonlyAction(), COMN_ACTION_FAILED);
  EXPECT_EQ(action.RunViewMonitorAction(), COMN_ACTION_FAILED);
}

TEST_F(Action, FileSystemActionsMapTheServersStatus) {
  struct Case {
    const char* name;
    int status;
    // A factory, because the node needs the port of a server that is started separately for each
    // case. Copy and move take the target path before the source: the rename passes /d/new first,
    // and that is what the Destination header must carry.
    std::function<CCrvComnAction*(const CNodeItem&)> make;
    const char* method;
    int want;
  } cases[] = {
      {"create", 201, [](const CNodeItem& n) { return new CCrvComnActionCreate(&n, "/d/"); }, "MKCOL",
       COMN_ACTION_DONE},
      {"create refused", 405, [](const CNodeItem& n) { return new CCrvComnActionCreate(&n, "/d/"); }, "MKCOL",
       COMN_ACTION_FAILED},
      {"delete", 204, [](const CNodeItem& n) { return new CCrvComnActionDelete(&n, "/d/f"); }, "DELETE",
       COMN_ACTION_DONE},
      {"delete missing", 404, [](const CNodeItem& n) { return new CCrvComnActionDelete(&n, "/d/f"); },
       "DELETE", COMN_ACTION_FAILED},
      {"copy", 201, [](const CNodeItem& n) { return new CCrvComnActionCopyWithinNode(&n, "/e/f", "/d/f"); },
       "COPY", COMN_ACTION_DONE},
      {"rename", 201,
       [](const CNodeItem& n) { return new CCrvComnActionMoveWithinNode(&n, "/d/new", "/d/old"); }, "MOVE",
       COMN_ACTION_DONE},
      {"move refused", 412,
       [](const CNodeItem& n) { return new CCrvComnActionMoveWithinNode(&n, "/e/f", "/d/f"); }, "MOVE",
       COMN_ACTION_FAILED},
  };
  for (const auto& c : cases) {
    // The same status goes out whatever the request is, so the method has to be checked
    // separately.
    FaultServer server([&](SeenRequest&, Connection& conn) { conn.Answer(c.status, ""); });
    CNodeItem node = NodeAt(server);
    CCrvFileSystemService service;
    std::unique_ptr<CCrvComnAction> action(c.make(node));
    action->SetFileSystemService(&service);
    EXPECT_EQ(action->RunMainAction(), c.want) << c.name;
    // What the server answered, for the failure's message.
    if (c.want == COMN_ACTION_FAILED) {
      EXPECT_EQ(action->GetLastStatus(), c.status) << c.name;
    }
    auto seen = server.Requests();
    // Exactly one request: no lookup before it and no retry after it. The assertion also guards
    // the access to seen[0].
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].method, c.method) << c.name;
    if (c.name == std::string("rename")) {
      EXPECT_EQ(seen[0].Header("Destination"), server.Url("/N/d/new"));
    }
    // The same action is run again without its service and must report a failure instead of using
    // the null pointer.
    action->SetFileSystemService(nullptr);
    EXPECT_EQ(action->RunMainAction(), COMN_ACTION_FAILED) << c.name << " without a service";
  }
}

TEST_F(Action, OnlyAnEmptyLocalFolderIsRemoved) {
  fs::create_directories(dir_ / "empty");
  fs::create_directories(dir_ / "full");
  testsupport::WriteFile(dir_ / "full" / "f", "x");
  EXPECT_EQ(CCrvComnActionDelLocalDir(Local("empty")).RunMainAction(), COMN_ACTION_DONE);
  // The removal is not recursive: a folder with one file in it is a failure and keeps its content.
  EXPECT_EQ(CCrvComnActionDelLocalDir(Local("full")).RunMainAction(), COMN_ACTION_FAILED);
  // A folder that is already gone counts as a failure too, not as done.
  EXPECT_EQ(CCrvComnActionDelLocalDir(Local("missing")).RunMainAction(), COMN_ACTION_FAILED);
  EXPECT_FALSE(fs::exists(dir_ / "empty"));
  EXPECT_TRUE(fs::exists(dir_ / "full" / "f"));
}

// A PROPFIND answer for the single file /N/d/f.bin. The empty resourcetype marks it as a file and
// not a collection, and size is the length the listing claims.
std::string Listing(uint64_t size) {
  return "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/N/d/f.bin</D:href>"
         "<D:propstat><D:prop><D:getcontentlength>" +
         std::to_string(size) +
         "</D:getcontentlength><D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
         "</D:response></D:multistatus>";
}

// The source of a node-to-node move is deleted only after a confirmed copy.
TEST_F(Action, AMoveDeletesItsSourceOnlyAfterAConfirmedCopy) {
  // When the GET gives no Content-Length, the listing decides. Zero bytes received and 0 listed is
  // a complete copy; zero received and 7 listed is not; with -1 the PROPFIND gets a 500, nothing
  // confirms the size and the source must stay.
  struct Case {
    const char* name;
    std::function<void(Connection&)> get;
    int listedSize;  // -1: the listing fails
    int putStatus;
    int want;
    bool deleted;
    bool cancelAtSourceClose = false;
  } cases[] = {
      {"complete", [](Connection& c) { c.Answer(200, "hello"); }, 5, 201, COMN_ACTION_DONE, true},
      {"target refuses", [](Connection& c) { c.Answer(200, "hello"); }, 5, 507, COMN_ACTION_FAILED, false},
      {"source cut short",
       [](Connection& c) {
         // Announces 10 bytes, sends 5 and closes. The listing says 5 and the target would answer
         // 201, yet the broken promise of the GET must be enough to fail the move.
         c.Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nhello");
       },
       5, 201, COMN_ACTION_FAILED, false},
      {"empty file, listed empty",
       [](Connection& c) { c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"); }, 0, 201,
       COMN_ACTION_DONE, true},
      {"no size, listed larger",
       [](Connection& c) { c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"); }, 7, 201,
       COMN_ACTION_FAILED, false},
      {"no size, no listing", [](Connection& c) { c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"); },
       -1, 201, COMN_ACTION_FAILED, false},
      // A cancel between the last block and the target's finishing close.
      {"cancelled before the target's close", [](Connection& c) { c.Answer(200, "hello"); }, 5, 201,
       COMN_ACTION_ABORTED, false, true},
  };
  for (const auto& c : cases) {
    FaultServer source([&](SeenRequest& r, Connection& conn) {
      if (r.method == "GET") return c.get(conn);
      if (r.method == "PROPFIND")
        return c.listedSize < 0 ? conn.Answer(500, "") : conn.Answer(207, Listing(c.listedSize));
      // What remains is the DELETE, and it would succeed. Whether the source survives therefore
      // depends only on whether the move sends it.
      conn.Answer(204, "");
    });
    FaultServer target([&](SeenRequest&, Connection& conn) { conn.Answer(c.putStatus, ""); });
    CNodeItem from = NodeAt(source), to = NodeAt(target);
    CCrvFileSystemService service;
    // Target node and path come first, then those of the source.
    CCrvComnActionMoveNodeToNode move("\"f.bin\"", &to, "/e/f.bin", &from, "/d/f.bin");
    // The first half of a cancel: both services aborted, the action's own
    // flag not yet set.
    if (c.cancelAtSourceClose)
      move.SetTransferServices(std::make_unique<CancelAtClose>([&] {
                                 // Runs inside RunMainAction, at the first close of the source
                                 // service that does not finish an upload, so move is still alive
                                 // when the captured reference is used.
                                 AbortTransferService(move.GetSourceTransferService());
                                 AbortTransferService(move.GetTargetTransferService());
                               }),
                               std::make_unique<CCrvFileTransferService>());
    // Has to follow SetTransferServices: replaced services bring their own options, and timeouts
    // set earlier would be lost with the old ones.
    Quick(move.GetSourceTransferService());
    Quick(move.GetTargetTransferService());
    move.SetFileSystemService(&service);
    EXPECT_EQ(move.RunMainAction(), c.want) << c.name;
    auto methods = Methods(source);
    // The source also sees the GET and perhaps a PROPFIND, so only the DELETE requests are
    // counted.
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "DELETE"), c.deleted ? 1 : 0) << c.name;
    if (c.deleted) {
      EXPECT_EQ(Methods(target), std::vector<std::string>{"PUT"}) << c.name;
    }
  }
}

// Stopping the engine in the middle of a real transfer that waits on the
// network: the wait ends, the engine thread is joined, the old file stays.
TEST_F(Action, StopEndsADownloadThatWaitsOnTheNetwork) {
  // Set on the server's thread and read on the test's, hence atomic. It is declared before the
  // server so that it outlives the handler.
  std::atomic<bool> sending{false};
  FaultServer server([&](SeenRequest&, Connection& c) {
    // 30000 of 100000 announced bytes, then silence: the client is left waiting in the middle of
    // the body. Quick() is not used here, so no shortened timeout ends the wait in place of the
    // stop.
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(30000, 'x'));
    sending = true;
    c.Stall();
  });
  CNodeItem node = NodeAt(server);
  testsupport::WriteFile(Local("f.bin"), "old");
  CCrvComnManager engine;
  engine.RegisterAction(new CCrvComnActionDownload("\"f.bin\"", &node, "/f.bin", Local("f.bin")));
  engine.Start();
  for (int i = 0; i < 1000 && !sending; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(sending);
  engine.Stop();
  EXPECT_FALSE(engine.IsBusy());
  // The partial 30000 bytes must not have reached the target file.
  EXPECT_EQ(testsupport::ReadFile(Local("f.bin")), "old");
}

// The engine stops while the reader is between two requests: the reader gets
// the abort reply and may still ask once more without touching the deleted
// action.
TEST_F(Action, AStreamedDownloadStoppedBetweenRequestsLeavesTheReaderSafe) {
  FaultServer server([](SeenRequest&, Connection& c) { c.Answer(200, "0123456789"); });
  CNodeItem node = NodeAt(server);
  // A successful wait on reply has to consume its signal: the test waits three times, and the last
  // wait expects nothing.
  platform::Event request, reply;
  int code = -1;
  uint64_t total = 0;
  auto* action = new CCrvComnActionSessionDownload("\"f\"", "/f", &node, &request, &reply, &code);
  action->SetTotalSizeAddress(&total);
  // Between requests the action waits in slices of this length, so a short one lets it notice the
  // stop quickly.
  action->SetRequestWaitSlice(5ms);
  // Fetched before the action is registered, because the engine deletes the action at the stop
  // while the reader goes on holding the stream.
  auto stream = action->GetStreamRequest();
  CCrvComnManager engine;
  engine.RegisterAction(action);
  engine.Start();
  // The first reply comes before any data was requested. It says that there is more to fetch and
  // gives the total of 10 bytes.
  ASSERT_TRUE(reply.WaitFor(10s));
  EXPECT_EQ(code, COMN_REPLY_MORE);
  EXPECT_EQ(total, 10u);
  engine.Stop();
  // A wait of zero: the abort reply must already be there when Stop() returns, or a reader blocked
  // on it would hang.
  ASSERT_TRUE(reply.WaitFor(0ms));
  EXPECT_EQ(code, COMN_ACTION_ABORTED);
  char buffer[10];
  uint32_t got = 0;
  // The action is gone by now. The request must neither signal a reply nor write a byte count.
  stream->Request(buffer, sizeof buffer, &got);
  EXPECT_FALSE(reply.WaitFor(50ms));
  EXPECT_EQ(got, 0u);
}

}  // namespace
