// The action engine copying and moving trees between two real WebDAV servers
// (Apache mod_dav, rclone and the agent, locally and through the relay), as
// the shell's drop of one node's files onto another queues them, checked on
// the servers' disks.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "shell/storage/engine/CrvComnActionFileSystem.h"
#include "shell/storage/engine/CrvComnActionNodeToNode.h"
#include "shell/storage/engine/CrvComnActionTransfer.h"
#include "shell/storage/engine/CrvComnManager.h"
#include "shell/storage/engine/tests/CancelAtClose.h"
#include "shell/storage/services/CrvFileSystemService.h"
#include "tests/integration/DavServers.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using davtest::GiveToWwwData;

// Relative path -> contents ("/" for a folder), below `root`.
std::map<std::string, std::string> Tree(const fs::path& root) {
  // A missing root gives an empty map instead of an exception from the iterator, so comparing it
  // with a filled tree fails as an ordinary expectation.
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Keys are relative to the root, so trees below different folders on different servers compare
    // equal when their contents do.
    std::string rel = fs::relative(e.path(), root).string();
    out[rel] = e.is_directory() ? "/" : testsupport::ReadFile(e.path());
  }
  return out;
}

// Collects what the engine reports. The counters are atomic and the end of a batch is an event
// because the test thread waits and reads while the engine reports from elsewhere.
class Batches : public IComnManagerComnActionCallback, public IComnManagerAsyncOperationCallback {
 public:
  void OnComnActionSuccess() override { ++successes; }
  void OnComnActionAborted() override { ++aborts; }
  void OnComnActionError() override { ++errors; }
  void OnAsyncOperationStart() override {}
  void OnAsyncOperationFinish(int, int) override { finished.Set(); }
  std::atomic<int> successes{0}, aborts{0}, errors{0};
  // With auto reset a successful wait uses up the signal, so a second wait needs another finished
  // operation.
  platform::Event finished{platform::Event::Reset::Auto};
};

struct Direction {
  const char* from;
  const char* to;
};

class EngineNodeToNode : public ::testing::TestWithParam<Direction> {
 protected:
  // Brings up both servers, fills the source and starts the engine. A skip or a failed assertion
  // here keeps the test body from running, but TearDown still follows, so Stop is also called on
  // an engine that was not started.
  void SetUp() override {
    for (const char* program : {"apache2", "rclone", "htpasswd"})
      if (!testsupport::HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
    source_ = davtest::Start(GetParam().from);
    target_ = davtest::Start(GetParam().to);
    ASSERT_TRUE(source_->Ready() && target_->Ready());
    from_ = source_->Node();
    to_ = target_->Node();
    // The tree the user drops: folders first (outer before inner), then files.
    fs::path src = source_->NodeDir() / "src dir";
    fs::create_directories(src / "inner +#%" / "deep");
    fs::create_directories(src / "empty");
    unsigned seed = 0;
    // The sizes sit around a block of 20000 bytes: nothing, one byte, exactly one block, one byte
    // more, two blocks and 5001 bytes, and 1048576 bytes, which is 52 blocks and 8576 bytes. The
    // names hold a space, '+', '#', '%' and non-ASCII letters, which must survive being put into a
    // URL and taken out again. The growing seed gives each file its own pattern, so swapped files
    // would show.
    for (auto [name, size] : std::vector<std::pair<std::string, size_t>>{{"empty.txt", 0},
                                                                         {"one.bin", 1},
                                                                         {"block.bin", 20000},
                                                                         {"block+1.bin", 20001},
                                                                         {"inner +#%/odd 45001.bin", 45001},
                                                                         {"inner +#%/deep/big.bin", 1 << 20},
                                                                         {"inner +#%/deep/日本語.txt", 333}})
      testsupport::WriteFile(src / name, testsupport::PatternBytes(size, ++seed));
    GiveToWwwData(source_->NodeDir());
    // The snapshot is read back from the disk once the tree is complete, so it holds the folders
    // as well as the files. It serves twice: QueueTree builds its actions from it, and the tests
    // compare the servers' disks with it.
    original_ = Tree(src);
    engine_.SetFileSystemService(&service_);
    engine_.Start();
    engine_.SetSilent(false);
    // The callbacks are in place before an action is registered, so no report of a batch can be
    // missed.
    engine_.SetComnActionCallback(&batches_);
    engine_.SetAsyncOperationCallback(&batches_);
  }
  void TearDown() override { engine_.Stop(); }

  // Queues the tree below "/src dir/" for "/dst/": folders created, files
  // copied or moved, and after a move the source folders deleted, inner first.
  void QueueTree(bool move) {
    std::vector<std::string> folders, files;
    // The map is sorted and a prefix sorts before the longer path, so "inner +#%" comes before
    // "inner +#%/deep". Walking the folders forwards therefore creates parents first, and walking
    // them backwards deletes children first.
    for (const auto& [rel, contents] : original_) (contents == "/" ? folders : files).push_back(rel);
    engine_.RegisterAction(new CCrvComnActionCreate(&to_, "/dst/"));
    // Folder paths carry a trailing slash and file paths do not. The keys of the snapshot have
    // none, so it is added here and again for the deletions.
    for (const auto& f : folders) engine_.RegisterAction(new CCrvComnActionCreate(&to_, "/dst/" + f + "/"));
    for (const auto& f : files) {
      std::string caption = "\"" + f + "\"";
      if (move)
        engine_.RegisterAction(
            new CCrvComnActionMoveNodeToNode(caption, &to_, "/dst/" + f, &from_, "/src dir/" + f));
      else
        engine_.RegisterAction(
            new CCrvComnActionCopyNodeToNode(caption, &to_, "/dst/" + f, &from_, "/src dir/" + f));
    }
    if (!move) return;
    // For this tree the order is "inner +#%/deep", "inner +#%", "empty" and then the source folder
    // itself. The deletions are queued behind the moves, so a folder is not removed while a file
    // in it still waits to be copied.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
      engine_.RegisterAction(new CCrvComnActionDelete(&from_, "/src dir/" + *it + "/"));
    engine_.RegisterAction(new CCrvComnActionDelete(&from_, "/src dir/"));
  }

  // Members are destroyed in reverse order, so the engine goes first and the service, the
  // callbacks, the nodes and the servers it was given pointers to outlive it. Keep engine_ last
  // when adding members.
  std::unique_ptr<davtest::DavServer> source_, target_;
  CNodeItem from_, to_;
  std::map<std::string, std::string> original_;
  CCrvFileSystemService service_;
  Batches batches_;
  CCrvComnManager engine_;
};

TEST_P(EngineNodeToNode, ACopiedTreeArrivesWholeAndTheSourceStays) {
  QueueTree(false);
  ASSERT_TRUE(batches_.finished.WaitFor(120s));
  EXPECT_EQ(batches_.errors.load(), 0);
  // Whole maps are compared, so a missing file, an extra one and a changed byte each fail the
  // test.
  EXPECT_EQ(Tree(target_->NodeDir() / "dst"), original_);
  EXPECT_EQ(Tree(source_->NodeDir() / "src dir"), original_);
}

TEST_P(EngineNodeToNode, AMovedTreeArrivesWholeAndOnlyThenLeavesTheSource) {
  QueueTree(true);
  ASSERT_TRUE(batches_.finished.WaitFor(120s));
  EXPECT_EQ(batches_.errors.load(), 0);
  EXPECT_EQ(Tree(target_->NodeDir() / "dst"), original_);
  // The source folder itself must be gone, which takes the moves and the deletions queued behind
  // them to have succeeded.
  EXPECT_FALSE(fs::exists(source_->NodeDir() / "src dir"));
}

TEST_P(EngineNodeToNode, AMoveTheTargetRefusesKeepsEverySourceFile) {
  // The action keeps a pointer to this local node, so the test has to wait for the batch to finish
  // before the node goes out of scope.
  CNodeItem locked = target_->Node("wrong password");
  engine_.RegisterAction(
      new CCrvComnActionMoveNodeToNode("\"one.bin\"", &locked, "/one.bin", &from_, "/src dir/one.bin"));
  engine_.RegisterAction(new CCrvComnActionDelete(&from_, "/src dir/"));
  ASSERT_TRUE(batches_.finished.WaitFor(60s));
  EXPECT_EQ(batches_.errors.load(), 1);
  EXPECT_EQ(Tree(source_->NodeDir() / "src dir"), original_)
      << "the failure dropped the folder's deletion too";
  EXPECT_FALSE(fs::exists(target_->NodeDir() / "one.bin"));
}

// The cancel is the action's whole Abort, or only its first half (both
// services aborted, the action's own flag not yet read as set), which a
// cancel from the user-interface thread may leave for a moment.
TEST_P(EngineNodeToNode, ACancelBeforeTheTargetsCloseIsNoSuccessAndKeepsTheSource) {
  // Two files, copied and moved, with either kind of cancel, make eight rounds. The files are
  // 20001 bytes, just over one block, and 1048576 bytes, so the cancel meets both a short and a
  // long transfer.
  for (const char* file : {"block+1.bin", "inner +#%/deep/big.bin"}) {
    for (bool move : {false, true}) {
      for (bool wholeAbort : {true, false}) {
        SCOPED_TRACE(std::string(file) + (move ? " moved" : " copied") + (wholeAbort ? "" : ", services only"));
        // Each round writes to a name of its own, such as "/cancel m s big.bin" for the big file
        // moved with only the services aborted. What one round leaves behind thus cannot pass for
        // the result of another.
        const std::string target = std::string("/cancel ") + (move ? "m " : "c ") + (wholeAbort ? "a " : "s ") +
                                   fs::path(file).filename().string();
        std::unique_ptr<CCrvComnActionCopyNodeToNode> action;
        if (move)
          action = std::make_unique<CCrvComnActionMoveNodeToNode>("\"f\"", &to_, target, &from_,
                                                                  std::string("/src dir/") + file);
        else
          action = std::make_unique<CCrvComnActionCopyNodeToNode>("\"f\"", &to_, target, &from_,
                                                                  std::string("/src dir/") + file);
        bool cancelled = false;
        // The callback captures locals by reference, which holds because RunMainAction is called
        // in this same scope. The raw pointer is handed to a unique_ptr in SetTransferServices, so
        // it must not be deleted here.
        auto* source = new CancelAtClose([&] {
          cancelled = true;
          if (wholeAbort) return action->Abort();
          AbortTransferService(action->GetSourceTransferService());
          AbortTransferService(action->GetTargetTransferService());
        });
        action->SetTransferServices(std::unique_ptr<CCrvFileTransferService>(source),
                                    std::make_unique<CCrvFileTransferService>());
        // The action runs directly on the test's thread and not through the engine, so the test
        // hands it the file system service itself.
        action->SetFileSystemService(&service_);
        EXPECT_EQ(action->RunMainAction(), COMN_ACTION_ABORTED);
        // Without this check a round in which the callback was not reached could pass for another
        // reason.
        EXPECT_TRUE(cancelled) << "the cancel never ran";
        EXPECT_EQ(Tree(source_->NodeDir() / "src dir"), original_);
        // The target holds the whole file or nothing of it. A server that
        // wrote the cut-off upload in place removes it once it has seen the
        // connection end, which may come a moment after the abort here.
        fs::path landed = target_->NodeDir() / target.substr(1);
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] { return !fs::exists(landed) || testsupport::ReadFile(landed) == original_.at(file); }, 15s))
            << "a part of the file landed";
      }
    }
  }
}

// A source that answers GET without a length (chunked), from a file; a path
// ending in "/broken" ends the connection in the middle of the body.
const char kChunkedSource[] = R"(import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        data = open(sys.argv[2], "rb").read()
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        end = len(data) // 2 if self.path.endswith("/broken") else len(data)
        for i in range(0, end, 7000):
            part = data[i:min(i + 7000, end)]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
        if end == len(data):
            self.wfile.write(b"0\r\n\r\n")
        self.close_connection = True
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
)";

// The same target is written twice, first from a source that breaks off and then from one that
// finishes. The order matters: the old contents must still be there after the failure, and the
// second copy shows that the target could be replaced all along.
TEST_P(EngineNodeToNode, ASourceWithoutALengthReplacesTheTargetOnlyOnceItsBytesAreIn) {
  testsupport::TempDir dir{"corvane-chunked"};
  const std::string data = testsupport::PatternBytes(150001, 77);
  testsupport::WriteFile(dir / "data", data);
  testsupport::WriteFile(dir / "source.py", kChunkedSource);
  int port = testsupport::FreePort();
  testsupport::ChildProcess server({"/usr/bin/python3", (dir / "source.py").string(), std::to_string(port),
                                    (dir / "data").string()},
                                   dir / "source.log");
  ASSERT_TRUE(testsupport::WaitForPort(port, std::chrono::seconds(60)));
  // The handler checks neither the credentials nor the rest of the path, so the values here are
  // arbitrary. Only the ending "/broken" changes the answer.
  CNodeItem chunked(1, "http://127.0.0.1:" + std::to_string(port), "N", "u", "p", "/", "chunked", 6, 0, 0);
  const std::string old = "the user's file as it was";
  testsupport::WriteFile(target_->NodeDir() / "kept.bin", old);
  GiveToWwwData(target_->NodeDir());

  // Of the 150001 bytes this path sends 75000, as ten chunks of 7000 and one of 5000, and then
  // closes without the final empty chunk. That missing chunk is how the reader can tell a cut body
  // from a complete one when no length was announced.
  CCrvComnActionCopyNodeToNode broken("\"f\"", &to_, "/kept.bin", &chunked, "/f/broken");
  EXPECT_EQ(broken.RunMainAction(), COMN_ACTION_FAILED);
  EXPECT_EQ(testsupport::ReadFile(target_->NodeDir() / "kept.bin"), old);

  CCrvComnActionCopyNodeToNode whole("\"f\"", &to_, "/kept.bin", &chunked, "/f/whole");
  EXPECT_EQ(whole.RunMainAction(), COMN_ACTION_DONE);
  // The count has to come from the bytes that passed through, as the source announced no size
  // beforehand.
  EXPECT_EQ(whole.GetOutcome().copied, data.size());
  // Comparing inside EXPECT_TRUE keeps 150001 bytes of binary data out of the failure message.
  EXPECT_TRUE(testsupport::ReadFile(target_->NodeDir() / "kept.bin") == data) << "the bytes that arrived differ";
}

// A reader pulling a file through the streamed download, as a drag of the
// file to the desktop does.
TEST_P(EngineNodeToNode, AStreamedDownloadDeliversTheWholeFile) {
  // The events, the code and the total live on the test's stack while the action works with their
  // addresses, so the test must not end before the batch has finished. That is what the last wait
  // is for.
  platform::Event request, reply;
  int code = -1;
  uint64_t total = 0;
  auto* action = new CCrvComnActionSessionDownload("\"big.bin\"", "/src dir/inner +#%/deep/big.bin", &from_,
                                                   &request, &reply, &code);
  // The size address is set and the stream handle taken before the action is registered, because
  // from then on the engine may run it at once. The action pointer is not used again after that.
  action->SetTotalSizeAddress(&total);
  auto stream = action->GetStreamRequest();
  engine_.RegisterAction(action);
  ASSERT_TRUE(reply.WaitFor(30s));
  // The first reply comes before a block has been asked for. It says that data is waiting, and the
  // total size is filled in by then.
  ASSERT_EQ(code, COMN_REPLY_MORE);
  EXPECT_EQ(total, 1u << 20);
  std::string data;
  std::vector<char> buffer(16384);
  // One request is answered by one reply, and the code is read only after that reply has been
  // waited for. The bytes are appended before the code is looked at, so data arriving with the
  // last reply is kept. A file of 1048576 bytes fills the 16384-byte buffer 64 times.
  do {
    // Starting from zero in each round means that a reply without data appends nothing.
    uint32_t got = 0;
    stream->Request(buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
    ASSERT_TRUE(reply.WaitFor(30s));
    data.append(buffer.data(), got);
  } while (code == COMN_REPLY_MORE);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(data, original_.at("inner +#%/deep/big.bin"));
  ASSERT_TRUE(batches_.finished.WaitFor(30s));
}

INSTANTIATE_TEST_SUITE_P(Servers, EngineNodeToNode,
                         ::testing::Values(Direction{"apache", "rclone"}, Direction{"rclone", "apache"},
                                           Direction{"agent", "apache"}, Direction{"rclone", "agentRelay"}),
                         [](const auto& info) {
                           // The name of a parameterized test may hold only letters, digits and
                           // underscores and must be unique, so the pair is joined without a
                           // separator, as in "rcloneToagentRelay".
                           return std::string(info.param.from) + "To" + info.param.to;
                         });

}  // namespace
