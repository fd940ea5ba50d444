#include <gtest/gtest.h>

#include "shell/storage/diskapi/CrvFtDiskApi.h"
#include "shell/storage/diskapi/tests/DiskApiStandinTest.h"
#include "shell/storage/services/CrvFileTransferService.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const char kUser[] = "disk-user";
// The colon is deliberate: Basic credentials split at the first colon only, so
// "disk-user:secret:1" must still give the password "secret:1".
const char kPassword[] = "secret:1";

class DiskApiTransferTest : public DiskApiStandinTest {
 protected:
  DiskApiTransferTest()
      : DiskApiStandinTest(kUser, kPassword), node(1, disk.url, "", kUser, kPassword, "/", "disk", 9, 0, 0) {
    Configure(service);
  }

  fs::path Local(const std::string& name, const std::string& content) {
    fs::path p = dir / name;
    testsupport::WriteFile(p, content);
    return p;
  }

  CNodeItem node;
  CCrvFileTransferService service;
};

// Everything that goes before the file's first byte for the destination /photos/2010/a.jpg. The
// path field holds the folder with its closing slash, the filename only the last part. A delimiter
// line is "--" plus the boundary, which has three dashes of its own, hence five here.
const char kHead[] =
    "-----CrVsHeLlBoUnDaRy\r\n"
    "Content-Disposition: form-data; name=\"path\"\r\n\r\n"
    "/photos/2010/\r\n"
    "-----CrVsHeLlBoUnDaRy\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"a.jpg\"\r\n\r\n";

TEST_F(DiskApiTransferTest, UploadSendsTheExactFormAroundTheFile) {
  fs::create_directories(disk.root / "photos/2010");
  // Bytes that are not valid UTF-8, a line break and leading dashes show that the content passes
  // through as raw bytes and that only the real delimiter ends it.
  const std::string data = "\xFF\xD8 jpeg\r\n--not a boundary\r\n";
  ASSERT_EQ(service._UPLOAD(node, Local("a.jpg", data).string(), "/photos/2010/a.jpg"), 200);

  auto r = disk.LastRequest();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/cvapi/upLoad/") << "the URL carries no path";
  EXPECT_EQ(r.Header("Content-Type"), "multipart/form-data; boundary=---CrVsHeLlBoUnDaRy");
  EXPECT_EQ(r.Header("Authorization"), "Basic " + Base64Encode(std::string(kUser) + ":" + kPassword));
  const std::string head = kHead;
  const std::string tail = "\r\n-----CrVsHeLlBoUnDaRy--\r\n";
  // 2 for the line break, 5 dashes, 16 letters, 2 closing dashes and 2 for the last line break
  // make 27. The Content-Length check below adds the same number.
  EXPECT_EQ(tail.size(), 27u);
  EXPECT_EQ(r.body, head + data + tail);
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(head.size() + data.size() + 27));
  // python's MIME parser, inside the stand-in, read the same file back.
  EXPECT_EQ(testsupport::ReadFile(disk.root / "photos/2010/a.jpg"), data);
}

TEST_F(DiskApiTransferTest, DestinationTextsGoIntoTheFormUnencoded) {
  struct Case {
    std::string destination, folderField, filenameField, stored;
  } cases[] = {
      {"/my photos/a b.jpg", "/my photos/", "a b.jpg", "my photos/a b.jpg"},
      {"/日記/été.txt", "/日記/", "été.txt", "日記/été.txt"},
      {"/q/say \"hi\".txt", "/q/", "say %22hi%22.txt", "q/say %22hi%22.txt"},
  };
  for (const auto& c : cases) {
    fs::create_directories((disk.root / c.stored).parent_path());
    ASSERT_EQ(service._UPLOAD(node, Local("up.txt", "x").string(), c.destination), 200) << c.destination;
    auto r = disk.LastRequest();
    EXPECT_NE(r.body.find("name=\"path\"\r\n\r\n" + c.folderField + "\r\n"), std::string::npos) << r.body;
    // The match runs from the filename through the blank line to the one byte of content and its
    // line break, so a stray header or byte between them fails the case.
    EXPECT_NE(r.body.find("filename=\"" + c.filenameField + "\"\r\n\r\nx\r\n"), std::string::npos) << r.body;
    EXPECT_EQ(testsupport::ReadFile(disk.root / c.stored), "x") << c.destination;
  }
}

TEST_F(DiskApiTransferTest, TheBoundaryNeverOccursInTheDataItFrames) {
  // The data holds the complete usual end delimiter. Framed with the usual boundary, the file
  // would seem to end after "before".
  const std::string data = "before\r\n-----CrVsHeLlBoUnDaRy--\r\nafter";
  ASSERT_EQ(service._UPLOAD(node, Local("tricky.txt", data).string(), "/tricky.txt"), 200);
  auto r = disk.LastRequest();
  const std::string type = r.Header("Content-Type");
  // rfind with position 0 is a prefix test: the chosen boundary still starts with the usual text,
  // and the checks below require it to be longer and absent from the data.
  ASSERT_EQ(type.rfind("multipart/form-data; boundary=---CrVsHeLlBoUnDaRy", 0), 0u);
  const std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_NE(boundary, "---CrVsHeLlBoUnDaRy");
  EXPECT_EQ(data.find("--" + boundary), std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(disk.root / "tricky.txt"), data) << "the service read the file whole";

  // A session cannot change its boundary once the head is out: it refuses
  // the block that would hold it, so no framed body ever carries it.
  disk.ClearRequests();
  ASSERT_EQ(service._UPLOAD_SESSION_OPEN(node, "/session.txt", data.size()), 200);
  // The split falls at 13, so the first block is "before\r\n-----" and harmless by itself. Only
  // together with the second block does it form the delimiter, so a check of each block alone
  // would miss it.
  const size_t split = data.find("CrVs");  // the delimiter spans two writes
  uint32_t written = 7;
  EXPECT_EQ(service._UPLOAD_SESSION_WRITE(data.data(), static_cast<uint32_t>(split), &written), 200);
  EXPECT_EQ(service._UPLOAD_SESSION_WRITE(data.data() + split, static_cast<uint32_t>(data.size() - split), &written),
            400);
  // A refused write must report 0 bytes, not keep the count from the call before.
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(service._SESSION_CLOSE(true), 200) << "the session is closed already";
  auto requests = disk.WaitForRequests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].complete);
  EXPECT_FALSE(fs::exists(disk.root / "session.txt"));
}

TEST_F(DiskApiTransferTest, UploadSessionsCompleteOrAreGivenUp) {
  // With blocks of 20000 the loop writes 20000, 20000 and 10000 bytes, so the last one is a
  // partial block.
  const std::string data(50000, 'z');
  ASSERT_EQ(service._UPLOAD_SESSION_OPEN(node, "/s.bin", data.size()), 200);
  for (size_t off = 0; off < data.size(); off += 20000) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(20000, data.size() - off)), written = 0;
    ASSERT_EQ(service._UPLOAD_SESSION_WRITE(data.data() + off, n, &written), 200);
    EXPECT_EQ(written, n);
  }
  ASSERT_EQ(service._SESSION_CLOSE(true), 200);
  EXPECT_EQ(testsupport::ReadFile(disk.root / "s.bin"), data);
  auto r = disk.LastRequest();
  // The head's first line is 5 dashes, 16 letters and a line break, 23 bytes. Together with the 27
  // bytes at the end it shows that a session frames its data like a whole-file upload.
  EXPECT_EQ(r.body.substr(0, 23), "-----CrVsHeLlBoUnDaRy\r\n");
  EXPECT_EQ(r.body.substr(r.body.size() - 27), "\r\n-----CrVsHeLlBoUnDaRy--\r\n");

  ASSERT_EQ(service._UPLOAD_SESSION_OPEN(node, "/given-up.bin", 10), 200);
  // Only 5 of the 10 announced bytes are sent before the session is given up. The null pointer
  // shows that a caller may leave out the written count.
  ASSERT_EQ(service._UPLOAD_SESSION_WRITE("12345", 5, nullptr), 200);
  EXPECT_EQ(service._SESSION_CLOSE(false), 200);
  // The list still holds the finished upload of /s.bin, so two requests are awaited and the one
  // given up is at index 1.
  auto requests = disk.WaitForRequests(2);
  ASSERT_EQ(requests.size(), 2u);
  r = requests[1];
  EXPECT_FALSE(r.complete) << "no tail: the service receives an incomplete request";
  // The head has no dashes after the boundary, so this text could only come from the tail.
  EXPECT_EQ(r.body.find("--CrVsHeLlBoUnDaRy--"), std::string::npos);
  EXPECT_FALSE(fs::exists(disk.root / "given-up.bin"));
}

TEST_F(DiskApiTransferTest, DownloadsAndDownloadSessionsGetTheEncodedPath) {
  const std::string data(45000, 'd');
  disk.MakeFile("a b/x.bin", data);
  fs::path local = dir / "x.bin";
  ASSERT_EQ(service._DOWNLOAD(node, "/a b/x.bin", local.string()), 200);
  EXPECT_EQ(testsupport::ReadFile(local), data);
  auto r = disk.LastRequest();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/cvapi/get/?path=/a%20b/x.bin");
  EXPECT_EQ(service._DOWNLOAD(node, "/a b/none.bin", (dir / "none").string()), 400);

  uint64_t total = 0;
  ASSERT_EQ(service._DOWNLOAD_SESSION_OPEN(node, "/a b/x.bin", &total), 200);
  EXPECT_EQ(total, data.size());
  std::string got;
  char buffer[20000];
  // n starts at 1 only to enter the loop. The end of the stream is a read that returns 200 with 0
  // bytes, not an error status.
  for (uint32_t n = 1; n > 0;) {
    ASSERT_EQ(service._DOWNLOAD_SESSION_READ(buffer, sizeof buffer, &n), 200);
    got.append(buffer, n);
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(service._SESSION_CLOSE(false), 200);
}

TEST_F(DiskApiTransferTest, ProbesCountTheServicesFolderAnswerAsFound) {
  disk.MakeFile("folder/file.txt", "f");
  EXPECT_EQ(service._CHECK_ONLINE(node), 200) << "the root folder is answered with 500";
  EXPECT_EQ(disk.LastRequest().method, "GET") << "probes use GET too";
  EXPECT_EQ(service._EXIST(node, "/folder"), 200);
  EXPECT_EQ(service._EXIST(node, "/folder/file.txt"), 200);
  EXPECT_EQ(service._EXIST(node, "/missing"), 400);

  // Of these answers only 500 is changed by a probe, because the service gives it for a folder
  // that exists. 404 and 401 must come through as they are, or a missing entry or a refused login
  // would count as found.
  struct Case {
    int answer, result;
  } cases[] = {{500, 200}, {404, 404}, {200, 200}, {401, 401}};
  for (const auto& c : cases) {
    disk.Answer("/cvapi/get/", c.answer, "");
    // The qualified name picks the back end's own call, which takes user and password instead of a
    // node. The last argument, true, makes it a probe, so no local path is given.
    EXPECT_EQ(service.CCrvFtDiskApi::_DOWNLOAD("/x", "", kUser, kPassword, true), c.result) << c.answer;
  }

  CCrvFtDiskApi untrusting;
  Configure(untrusting);
  untrusting.DiskApiRequestOptions().caFile = certs.otherCa.string();
  disk.ClearRequests();
  // The same failed connection reads as 400 from a probe but as -2 from a real transfer.
  EXPECT_EQ(untrusting._DOWNLOAD("/x", "", kUser, kPassword, true), 400) << "a failed probe";
  EXPECT_EQ(untrusting._DOWNLOAD("/x", (dir / "u").string(), kUser, kPassword, false), -2);
  EXPECT_EQ(untrusting._UPLOAD(Local("u.txt", "u").string(), "/u.txt", kUser, kPassword), -2);
  EXPECT_TRUE(disk.Requests().empty()) << "nothing reaches a server that is not trusted";
}

}  // namespace
