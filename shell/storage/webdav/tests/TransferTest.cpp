#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "platform/http/tests/FaultServer.h"
#include "shell/storage/log/SessionLog.h"
#include "shell/storage/services/CrvFileTransferService.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

CNodeItem NodeAt(const testhttp::FaultServer& server, int kind = 6) {
  return CNodeItem(1, "http://127.0.0.1:" + std::to_string(server.Port()), "N", "me@example.com", "secret", "/",
                   "node", kind, 0, 0);
}

void Quick(CCrvFileTransferService& t) {
  t.RequestOptions().timeouts.receive = 300ms;
  t.RequestOptions().timeouts.send = 300ms;
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

TEST(FormatTransferSpeed, UnitsStepAbove700) {
  struct Case {
    double value;
    const char* want;
  } cases[] = {
      {0, "0.00 B/s"},
      {700, "700.00 B/s"},
      {701, "0.68 KB/s"},
      {700.0 * 1024, "700.00 KB/s"},
      {700.0 * 1024 + 1024, "0.68 MB/s"},
      {std::pow(2.0, 30), "1.00 GB/s"},
      {std::pow(2.0, 40), "1024.00 GB/s"},
  };
  for (const auto& c : cases) {
    std::string out;
    FormatTransferSpeed(out, static_cast<float>(c.value));
    EXPECT_EQ(out, c.want) << c.value;
  }
}

class Download : public ::testing::Test {
 protected:
  std::string Local(const std::string& name = "file.bin") const { return (dir_ / name).string(); }
  testsupport::TempDir dir_{"corvane-dl"};
};

// A download counts only when every byte the server declared has arrived;
// otherwise the local target is left as it was.
TEST_F(Download, OnlyACompleteAnswerReplacesTheLocalFile) {
  std::string body = Pattern(45001);
  struct Case {
    const char* name;
    std::function<void(testhttp::Connection&)> answer;
    int want;
  } cases[] = {
      {"complete", [&](testhttp::Connection& c) { c.Answer(200, body); }, 200},
      {"no Content-Length",
       [&](testhttp::Connection& c) { c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body); }, 200},
      {"cut short",
       [&](testhttp::Connection& c) {
         c.Send("HTTP/1.1 200 OK\r\nContent-Length: 45001\r\n\r\n" + body.substr(0, 30000));
       },
       -2},
      {"stall after the head",
       [&](testhttp::Connection& c) {
         c.Send("HTTP/1.1 200 OK\r\nContent-Length: 45001\r\n\r\n" + body.substr(0, 100));
         c.Stall();
       },
       -2},
      {"not found", [](testhttp::Connection& c) { c.Answer(404, "no"); }, 400},
      {"redirect not followed", [](testhttp::Connection& c) { c.Answer(302, "", "Location: /else\r\n"); }, 400},
  };
  for (const auto& c : cases) {
    testsupport::WriteFile(Local(), "old");
    testhttp::FaultServer server([&](testhttp::SeenRequest&, testhttp::Connection& conn) { c.answer(conn); });
    CCrvFileTransferService t;
    Quick(t);
    EXPECT_EQ(t._DOWNLOAD(NodeAt(server), "/d/a b.bin", Local()), c.want) << c.name;
    EXPECT_EQ(testsupport::ReadFile(Local()), c.want == 200 ? body : "old") << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1) << c.name;
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/N/d/a%20b.bin");
    EXPECT_EQ(seen[0].Header("User-Agent"), "CorvaneShell@Windows");
    EXPECT_EQ(seen[0].Header("Authorization"), "Basic bWVAZXhhbXBsZS5jb206c2VjcmV0");
  }
}

TEST_F(Download, ALinkAtTheTargetIsReplacedNotFollowed) {
  testsupport::WriteFile(Local("victim"), "keep me");
  fs::create_symlink(Local("victim"), Local());
  testhttp::FaultServer server([](testhttp::SeenRequest&, testhttp::Connection& c) { c.Answer(200, "fresh"); });
  CCrvFileTransferService t;
  ASSERT_EQ(t._DOWNLOAD(NodeAt(server), "/f", Local()), 200);
  EXPECT_FALSE(fs::is_symlink(Local()));
  EXPECT_EQ(testsupport::ReadFile(Local()), "fresh");
  EXPECT_EQ(testsupport::ReadFile(Local("victim")), "keep me");
  // A missing folder is a local failure before anything is sent.
  EXPECT_EQ(t._DOWNLOAD(NodeAt(server), "/f", Local("missing/file")), -1);
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(Download, AbortFromAnotherThreadEndsAStalledTransfer) {
  testhttp::FaultServer server([](testhttp::SeenRequest&, testhttp::Connection& c) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(25000, 'x'));
    c.Stall();
  });
  CCrvFileTransferService t;
  std::thread aborter([&] {
    std::this_thread::sleep_for(200ms);
    t.CCrvFtWebDav::Abort();
    t.CCrvFtDiskApi::Abort();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(t._DOWNLOAD(NodeAt(server), "/f", Local()), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  aborter.join();
  EXPECT_FALSE(fs::exists(Local()));
}

TEST(Probe, CheckOnlyGivesTheStatusAndExistTriesBothForms) {
  testhttp::FaultServer server([](testhttp::SeenRequest& r, testhttp::Connection& c) {
    if (r.target == "/N/folder") c.Answer(200, "");
    else if (r.target == "/N/moved/" || r.target == "/N/moved") c.Answer(301, "", "Location: /x/\r\n");
    else c.Answer(404, "");
  });
  CCrvFileTransferService t;
  CNodeItem node = NodeAt(server);
  EXPECT_EQ(t._EXIST(node, "/folder"), 200);
  EXPECT_EQ(t._EXIST(node, "/moved"), 400);
  EXPECT_EQ(t._EXIST(node, "/none/"), 400);
  node.folder = "/moved/";
  EXPECT_EQ(t._CHECK_ONLINE(node), 301);
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0].method, "HEAD");
  EXPECT_EQ(seen[0].target, "/N/folder/");
  EXPECT_EQ(seen[1].target, "/N/folder");
}

class Upload : public ::testing::Test {
 protected:
  testsupport::TempDir dir_{"corvane-up"};
  std::string source_ = (dir_ / "up.bin").string();
};

TEST_F(Upload, StatusClassDecides) {
  std::string body = Pattern(40001);
  testsupport::WriteFile(source_, body);
  struct Case {
    int status;
    int want;
  } cases[] = {{201, 200}, {204, 200}, {401, 400}, {403, 400}, {507, 400}};
  for (const auto& c : cases) {
    testhttp::FaultServer server([&](testhttp::SeenRequest&, testhttp::Connection& conn) { conn.Answer(c.status, ""); });
    CCrvFileTransferService t;
    EXPECT_EQ(t._UPLOAD(NodeAt(server), source_, "/dir/日 1.bin"), c.want) << c.status;
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].target, "/N/dir/%E6%97%A5%201.bin");
    EXPECT_EQ(seen[0].body, body);
  }
  testhttp::FaultServer server([](testhttp::SeenRequest&, testhttp::Connection& c) { c.Answer(201, ""); });
  CCrvFileTransferService t;
  EXPECT_EQ(t._UPLOAD(NodeAt(server), (dir_ / "missing").string(), "/x"), -1);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(Upload, ServerThatNeverAnswersIsNotASuccess) {
  testsupport::WriteFile(source_, Pattern(1000));
  testhttp::FaultServer server([](testhttp::SeenRequest&, testhttp::Connection& c) { c.Stall(); });
  CCrvFileTransferService t;
  Quick(t);
  EXPECT_EQ(t._UPLOAD(NodeAt(server), source_, "/x"), -2);
}

TEST(Sessions, DownloadSessionReadsToTheEndAndThenGivesZero) {
  std::string body = Pattern(30000);
  testhttp::FaultServer server([&](testhttp::SeenRequest&, testhttp::Connection& c) { c.Answer(200, body); });
  CCrvFileTransferService t;
  uint64_t total = 0;
  ASSERT_EQ(t._DOWNLOAD_SESSION_OPEN(NodeAt(server), "/f", &total), 200);
  EXPECT_EQ(total, 30000u);
  std::string got;
  char buf[20000];
  uint32_t n = 0;
  do {
    ASSERT_EQ(t._DOWNLOAD_SESSION_READ(buf, sizeof buf, &n), 200);
    got.append(buf, n);
  } while (n == sizeof buf);
  EXPECT_EQ(got, body);
  EXPECT_EQ(t._DOWNLOAD_SESSION_READ(buf, sizeof buf, &n), 200);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(t._SESSION_CLOSE(false), 200);
}

TEST(Sessions, DownloadSessionOpenFailures) {
  testhttp::FaultServer server([](testhttp::SeenRequest&, testhttp::Connection& c) { c.Answer(404, ""); });
  CCrvFileTransferService t;
  uint64_t total = 7;
  EXPECT_EQ(t._DOWNLOAD_SESSION_OPEN(NodeAt(server), "/f", &total), 400);
  char buf[10];
  uint32_t n = 1;
  EXPECT_EQ(t._DOWNLOAD_SESSION_READ(buf, sizeof buf, &n), -2);  // closed by the failed open
  // The kind of the last open routes the reads, even when that open failed.
  EXPECT_EQ(t._DOWNLOAD_SESSION_OPEN(NodeAt(server, 9), "/f", &total), -2);
  EXPECT_EQ(t.SessionKind(), 9);
  EXPECT_EQ(t._DOWNLOAD_SESSION_READ(buf, sizeof buf, &n), -2);
}

// An upload cancelled after its last write is given up at the finishing
// close, never reported complete.
TEST(Sessions, AFinishingCloseAfterAnAbortIsNoSuccess) {
  testhttp::FaultServer server([](testhttp::SeenRequest&, testhttp::Connection& c) { c.Answer(201, ""); });
  CCrvFileTransferService t;
  ASSERT_EQ(t._UPLOAD_SESSION_OPEN(NodeAt(server), "/f", 5), 200);
  uint32_t n = 0;
  ASSERT_EQ(t._UPLOAD_SESSION_WRITE("hello", 5, &n), 200);
  t.CCrvFtWebDav::Abort();
  EXPECT_EQ(t._SESSION_CLOSE(true), 0);
}

// Destroying a service closes an open session once, and nothing else.
TEST(Sessions, DestroyingAServiceWritesOneCloseLinePerOpenSession) {
  testsupport::TempDir dir{"corvane-close-log"};
  testhttp::FaultServer server([](testhttp::SeenRequest&, testhttp::Connection& c) { c.Answer(200, "data"); });
  auto closes = [&] {
    std::string log = testsupport::ReadFile(dir / "session.log");
    size_t count = 0;
    for (size_t at = log.find("_SESSION_CLOSE() invoked..."); at != std::string::npos;
         at = log.find("_SESSION_CLOSE() invoked...", at + 1))
      ++count;
    return count;
  };
  OpenSessionLog(dir / "session.log");
  { CCrvFileTransferService idle; }
  size_t idle = closes();
  {
    CCrvFileTransferService open;
    uint64_t total = 0;
    ASSERT_EQ(open._DOWNLOAD_SESSION_OPEN(NodeAt(server), "/f", &total), 200);
    EXPECT_TRUE(open.SessionSizeAnnounced());
  }
  size_t afterOpen = closes();
  CloseSessionLog();
  EXPECT_EQ(idle, 0u);
  EXPECT_EQ(afterOpen, 1u);
}

TEST(Sessions, UploadSessionCompletesOnlyWithItsWholeSize) {
  std::string part = Pattern(20000);
  testhttp::FaultServer server([](testhttp::SeenRequest&, testhttp::Connection& c) { c.Answer(201, ""); });
  {
    CCrvFileTransferService t;
    ASSERT_EQ(t._UPLOAD_SESSION_OPEN(NodeAt(server), "/whole", 40000), 200);
    uint32_t n = 0;
    ASSERT_EQ(t._UPLOAD_SESSION_WRITE(part.data(), 20000, &n), 200);
    EXPECT_EQ(n, 20000u);
    ASSERT_EQ(t._UPLOAD_SESSION_WRITE(part.data(), 20000, &n), 200);
    EXPECT_EQ(t._SESSION_CLOSE(true), 200);
  }
  {
    CCrvFileTransferService t;
    ASSERT_EQ(t._UPLOAD_SESSION_OPEN(NodeAt(server), "/short", 40000), 200);
    ASSERT_EQ(t._UPLOAD_SESSION_WRITE(part.data(), 20000, nullptr), 200);
    EXPECT_NE(t._SESSION_CLOSE(true), 200);
  }
  {
    CCrvFileTransferService t;
    ASSERT_EQ(t._UPLOAD_SESSION_OPEN(NodeAt(server), "/aborted", 40000), 200);
    t.CCrvFtWebDav::Abort();
    uint32_t n = 0;
    EXPECT_EQ(t._UPLOAD_SESSION_WRITE(part.data(), 20000, &n), 0);
    EXPECT_EQ(t._UPLOAD_SESSION_WRITE(part.data(), 20000, &n), 0);
    EXPECT_EQ(t._SESSION_CLOSE(true), 200);
  }
  std::this_thread::sleep_for(100ms);
  auto seen = server.Requests();
  ASSERT_GE(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/N/whole");
  EXPECT_EQ(seen[0].body.size(), 40000u);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i].body.size(), 40000u) << seen[i].target;
}

}  // namespace
