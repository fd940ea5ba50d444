// The streaming steps of the transfer actions on scripted transfer services:
// node-to-node copies and the streamed download's hand-shake with its reader.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "shell/storage/engine/ComnTransferSteps.h"

using namespace std::chrono_literals;

namespace {

// The i / 257 term breaks the 256-byte period of i * 13, so lost, repeated or swapped blocks show
// up. Byte 1 is 13 while byte 257 is 14, and a block starting at 20000 begins with 237 instead of
// 0.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + i / 257) & 0xff);
  return s;
}

// One side of a transfer as a script: a download session that serves `data`
// (announcing `announced`), an upload session that collects what it gets.
struct ScriptedService {
  // In these scripts 200 means success and 0 an abort; the other results used, such as -2, 400 and
  // 403, are failures.
  int openResult = 200;
  uint64_t announced = 0;
  std::string data;
  // Result of the read with that index (0-based); 200 otherwise.
  std::map<int, int> readResults;
  int uploadOpenResult = 200;
  int writeResult = 200;
  int finishResult = 200;
  // Read index after which the service counts as aborted.
  int abortAfterRead = -1;

  int reads = 0;
  size_t offset = 0;
  bool uploadOpen = false;
  int uploadOpens = 0;
  // Set when a finish is asked for on an open upload, even if finishResult then refuses it.
  bool finished = false;
  int closes = 0;
  uint64_t uploadSize = 0;
  std::string received;
  std::atomic<int> aborted{0};

  int _DOWNLOAD_SESSION_OPEN(const CNodeItem&, const std::string&, uint64_t* total) {
    *total = announced;
    return openResult;
  }
  // Once the data is used up, a read still answers 200 but with 0 bytes, which is how the end of
  // the source shows. A scripted failure uses up an index but leaves the offset alone.
  int _DOWNLOAD_SESSION_READ(void* buffer, uint32_t count, uint32_t* got) {
    int index = reads++;
    // Only raises the flag: this read still delivers its block with 200, so the abort can be
    // noticed only by asking for the flag.
    if (index == abortAfterRead) aborted = 1;
    *got = 0;
    auto it = readResults.find(index);
    if (it != readResults.end() && it->second != 200) return it->second;
    size_t n = std::min<size_t>(count, data.size() - offset);
    std::memcpy(buffer, data.data() + offset, n);
    offset += n;
    *got = static_cast<uint32_t>(n);
    return 200;
  }
  int _UPLOAD_SESSION_OPEN(const CNodeItem&, const std::string&, uint64_t size) {
    ++uploadOpens;
    uploadOpen = uploadOpenResult == 200;
    uploadSize = size;
    return uploadOpenResult;
  }
  int _UPLOAD_SESSION_WRITE(const void* buffer, uint32_t count, uint32_t* written) {
    *written = 0;
    // A failing write collects nothing, so received holds only blocks that were accepted.
    if (writeResult != 200) return writeResult;
    received.append(static_cast<const char*>(buffer), count);
    *written = count;
    return 200;
  }
  int _SESSION_CLOSE(bool finish) {
    ++closes;
    // Finishing counts only with an upload open; any other close just ends the session, leaving
    // finished unset.
    if (finish && uploadOpen) {
      finished = true;
      return finishResult;
    }
    uploadOpen = false;
    return 200;
  }
};

// Both tests pass a null progress sink, so there is nothing to forward.
void SetTransferServiceSink(ScriptedService&, CCrvComnProgressDlg*) {}
bool TransferServiceAborted(const ScriptedService& s) { return s.aborted.load() != 0; }
// A script that announces 0 stands for an answer without a length.
bool TransferServiceSizeAnnounced(const ScriptedService& s) { return s.announced != 0; }

// The expected counts follow from blocks of 20000 bytes: 45001 arrives as 20000, 20000 and 5001,
// and a failure at read index 1 leaves 20000 at the target. A source of exactly 40000 covers the
// end on a block boundary. Without an announced size, a failure at index 2 comes after 40000 bytes
// were read, yet the target must have none.
TEST(CopyNodeToNode, TheTargetIsCompletedOnlyWithEveryAnnouncedByte) {
  const std::string file = Pattern(45001);
  struct Case {
    const char* name;
    std::function<void(ScriptedService& source, ScriptedService& target)> script;
    int want;
    // Whether the finish was requested, not whether it succeeded: the cases where the target
    // refuses or aborts the finish expect true together with a failed or aborted result.
    bool targetCompleted;
    size_t bytesAtTarget;
  } cases[] = {
      {"empty file", [](auto& s, auto&) { s.announced = 0; }, COMN_ACTION_DONE, true, 0},
      {"three blocks", [&](auto& s, auto&) { s.announced = file.size(), s.data = file; }, COMN_ACTION_DONE,
       true, 45001},
      {"two full blocks", [&](auto& s, auto&) { s.announced = 40000, s.data = file.substr(0, 40000); },
       COMN_ACTION_DONE, true, 40000},
      // A source that ends early is never passed off as the whole file.
      {"source ends short",
       [&](auto& s, auto&) { s.announced = file.size(), s.data = file.substr(0, 30000); }, COMN_ACTION_FAILED,
       false, 30000},
      {"no size announced", [&](auto& s, auto&) { s.announced = 0, s.data = file; }, COMN_ACTION_DONE, true,
       45001},
      // Without a length nothing reaches the target before the source has ended.
      {"no size, read fails", [&](auto& s, auto&) { s.data = file, s.readResults[2] = -2; }, COMN_ACTION_FAILED,
       false, 0},
      {"no size, read aborted", [&](auto& s, auto&) { s.data = file, s.readResults[1] = 0; }, COMN_ACTION_ABORTED,
       false, 0},
      {"source not found", [](auto& s, auto&) { s.openResult = 400; }, COMN_ACTION_FAILED, false, 0},
      {"source open aborted", [](auto& s, auto&) { s.openResult = 0; }, COMN_ACTION_ABORTED, false, 0},
      {"target refuses",
       [&](auto& s, auto& t) { s.announced = 10, s.data = "0123456789", t.uploadOpenResult = 403; },
       COMN_ACTION_FAILED, false, 0},
      {"read fails", [&](auto& s, auto&) { s.announced = file.size(), s.data = file, s.readResults[1] = -2; },
       COMN_ACTION_FAILED, false, 20000},
      {"read aborted",
       [&](auto& s, auto&) { s.announced = file.size(), s.data = file, s.readResults[1] = 0; },
       COMN_ACTION_ABORTED, false, 20000},
      {"abort seen after a block",
       [&](auto& s, auto&) { s.announced = file.size(), s.data = file, s.abortAfterRead = 0; },
       COMN_ACTION_ABORTED, false, 20000},
      {"write fails", [&](auto& s, auto& t) { s.announced = file.size(), s.data = file, t.writeResult = -2; },
       COMN_ACTION_FAILED, false, 0},
      {"target refuses the finished upload",
       [&](auto& s, auto& t) { s.announced = 5, s.data = "hello", t.finishResult = 400; }, COMN_ACTION_FAILED,
       true, 5},
      {"finish aborted", [&](auto& s, auto& t) { s.announced = 5, s.data = "hello", t.finishResult = 0; },
       COMN_ACTION_ABORTED, true, 5},
  };
  for (const auto& c : cases) {
    // Fresh services for each case, since counters, offset and collected bytes add up over a
    // service's life.
    ScriptedService source, target;
    c.script(source, target);
    NodeCopyOutcome outcome;
    CNodeItem node;
    int r = CopyNodeToNodeSteps("Test", source, target, node, "/a", node, "/b", nullptr, outcome);
    EXPECT_EQ(r, c.want) << c.name;
    EXPECT_EQ(target.finished, c.targetCompleted) << c.name;
    EXPECT_EQ(target.received.size(), c.bytesAtTarget) << c.name;
    // Whatever the outcome, the target must hold an exact prefix of the source, so a partial copy
    // cannot contain misplaced bytes.
    EXPECT_EQ(target.received, source.data.substr(0, target.received.size())) << c.name;
    // The source has to be closed on every path, including those where its open failed.
    EXPECT_GE(source.closes, 1) << c.name;
    if (c.name == std::string("source not found")) {
      EXPECT_EQ(target.closes, 0) << "only the source side is closed";
    }
    if (r == COMN_ACTION_DONE) {
      EXPECT_EQ(outcome.copied, c.bytesAtTarget) << c.name;
      // For the case with 45001 bytes and no announced size, this shows that the length was
      // counted before the upload was opened.
      EXPECT_EQ(target.uploadSize, c.bytesAtTarget) << "the target is opened with the whole size: " << c.name;
    }
    // Covers the cases without a size that fail or abort, whether at the open or during a read:
    // the target must not even have been opened.
    if (source.announced == 0 && r != COMN_ACTION_DONE) {
      EXPECT_EQ(target.uploadOpens, 0) << c.name;
    }
  }
}

// The reader side of the hand-shake, as the drag source pulls a file.
struct Reader {
  platform::Event request{platform::Event::Reset::Auto};
  platform::Event reply{platform::Event::Reset::Auto};
  // Starts at a value that none of the expected replies uses, so a reply that forgot to set the
  // code stands out.
  int code = -1;
  uint64_t total = 0;
  SessionDownloadShake shake;
  std::vector<int> replies;
  std::string data;

  // The shake points at this object's own members, so the reader must stay in place and outlive
  // the writer thread.
  Reader() {
    shake.requestEvent = &request;
    shake.replyEvent = &reply;
    shake.replyCode = &code;
    shake.totalSize = &total;
  }
  bool Next() {
    // The limit turns a missing reply into a failed comparison instead of a hang; nothing is
    // recorded for it.
    if (!reply.WaitFor(5s)) return false;
    replies.push_back(code);
    return code == COMN_REPLY_MORE;
  }
  // Pulls buffers of `size` bytes until the end reply (or `maxRequests`).
  void Pull(uint32_t size, int maxRequests = 1000) {
    // The first reply answers the open and comes before any request; a failed or aborted open ends
    // the pull here.
    if (!Next()) return;
    std::vector<char> buffer(size);
    for (int i = 0; i < maxRequests; ++i) {
      uint32_t got = 0;
      shake.Request(buffer.data(), size, &got);
      bool more = Next();
      // Appended before looking at the reply, because the end reply can carry data: of 50000
      // bytes, the last 10000 come together with reply 0. The count is read only after the reply,
      // when the writer is done with the buffer.
      data.append(buffer.data(), got);
      if (!more) return;
    }
  }
};

TEST(SessionDownload, ReaderGetsEveryByteAndExactlyOneEndReply) {
  const std::string file = Pattern(50000);
  struct Case {
    const char* name;
    uint64_t announced;
    std::string data;
    int openResult;
    // The first entry answers the open, the others one request each. With 50000 announced, the
    // third request completes the size and gets 0. With 25000 unannounced, the requests yield
    // 20000, 5000 and an empty read, and only that last one gives 0.
    std::vector<int> replies;
    int want;
  } cases[] = {
      {"empty file", 0, "", 200, {COMN_REPLY_MORE, 0}, COMN_ACTION_DONE},
      {"three buffers",
       50000,
       file,
       200,
       {COMN_REPLY_MORE, COMN_REPLY_MORE, COMN_REPLY_MORE, 0},
       COMN_ACTION_DONE},
      // Fewer bytes than announced: failed at the first empty read, no loop.
      {"source ends short",
       50000,
       file.substr(0, 30000),
       200,
       {COMN_REPLY_MORE, COMN_REPLY_MORE, COMN_REPLY_MORE, COMN_ACTION_FAILED},
       COMN_ACTION_FAILED},
      // No size announced: everything up to the first empty read.
      {"no size announced",
       0,
       file.substr(0, 25000),
       200,
       {COMN_REPLY_MORE, COMN_REPLY_MORE, COMN_REPLY_MORE, 0},
       COMN_ACTION_DONE},
      {"not found", 0, "", 400, {COMN_ACTION_FAILED}, COMN_ACTION_FAILED},
      {"open aborted", 0, "", 0, {COMN_ACTION_ABORTED}, COMN_ACTION_ABORTED},
  };
  for (const auto& c : cases) {
    ScriptedService service;
    service.announced = c.announced;
    service.data = c.data;
    service.openResult = c.openResult;
    Reader reader;
    std::atomic<int> aborted{0};
    int result = -1;
    // The steps block until the reader asks, so the two sides need separate threads.
    std::thread writer([&] {
      result = SessionDownloadSteps("Test", service, CNodeItem(), "/f", nullptr, reader.shake, aborted, 10ms);
    });
    reader.Pull(20000);
    // Joined before result is read, as it is a plain int written by the other thread.
    writer.join();
    EXPECT_EQ(result, c.want) << c.name;
    // Comparing the whole list checks the order too, and that a single end reply came last.
    EXPECT_EQ(reader.replies, c.replies) << c.name;
    // Holds for failed opens as well, since the script sets the size before it returns its result.
    EXPECT_EQ(reader.total, c.announced) << c.name;
    if (result == COMN_ACTION_DONE) {
      EXPECT_EQ(reader.data, c.data) << c.name;
    }
    // Nothing is signalled after the end reply: the reader may already have
    // freed its events.
    EXPECT_FALSE(reader.reply.WaitFor(0ms)) << c.name;
    EXPECT_GE(service.closes, 1) << c.name;
  }
}

TEST(SessionDownload, AReaderThatStopsAskingIsWaitedForUntilAnAbort) {
  ScriptedService service;
  service.announced = 10;
  service.data = "0123456789";
  Reader reader;
  std::atomic<int> aborted{0};
  int result = -1;
  std::thread writer([&] {
    result = SessionDownloadSteps("Test", service, CNodeItem(), "/f", nullptr, reader.shake, aborted, 10ms);
  });
  ASSERT_TRUE(reader.Next());
  EXPECT_FALSE(reader.reply.WaitFor(200ms)) << "no reply without a request";
  // Nothing may be read ahead: the source is touched only once the reader has supplied a buffer.
  EXPECT_EQ(service.reads, 0);
  // The local flag stays 0 and no request is signalled, so the waiting steps have to look at the
  // service's flag on their own.
  service.aborted = 1;  // the back end's flag, as the action's Abort sets it
  writer.join();
  EXPECT_EQ(result, COMN_ACTION_ABORTED);
  // An abort still sends its end reply, so a reader waiting for one is released.
  ASSERT_TRUE(reader.reply.WaitFor(0ms));
  EXPECT_EQ(reader.code, COMN_ACTION_ABORTED);
}

}  // namespace
