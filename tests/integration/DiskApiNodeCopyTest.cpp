// A file copied from a WebDAV node (rclone serving a folder) to the online
// disk the way node-to-node copies go: a download session on one service
// feeding an upload session on another, block by block.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "shell/storage/services/CrvFileTransferService.h"
#include "tests/support/TestSupport.h"
#include "tools/diskapi-standin/StandinFixture.h"

namespace fs = std::filesystem;

namespace {

// The size reported when the download session opens is handed to the upload session, so the source
// has to be opened first. Both sessions then stay open together, and one buffer carries the blocks
// across.
TEST(DiskApiNodeCopy, WebDavNodeToOnlineDiskThroughSessions) {
  if (!testsupport::HaveProgram("rclone")) GTEST_SKIP() << "rclone missing";
  testsupport::TempDir dir;
  standin::Certificates certs(dir / "certs");
  standin::DiskApiStandin disk(dir.path(), certs, "disk-user", "disk-pass");

  fs::path served = dir / "served";
  fs::create_directories(served / "docs");
  // 300001 bytes is fifteen buffers of 20000 plus one byte, so the size is no multiple of the
  // buffer and the transfer has to cope with a short block.
  std::string data(300001, '\0');
  // The fixed seed gives the same bytes on every run, so a mismatch can be reproduced.
  std::mt19937 random(7);
  for (char& c : data) c = static_cast<char>(random());
  // The stream is a temporary, closed at the end of this statement, so the file is complete on
  // disk before rclone starts serving it.
  std::ofstream(served / "docs/big file.bin", std::ios::binary) << data;
  int port = testsupport::FreePort();
  testsupport::ChildProcess rclone({"rclone", "serve", "webdav", served.string(), "--addr",
                                    "127.0.0.1:" + std::to_string(port), "--baseurl", "/mypc", "--user", "dav", "--pass",
                                    "dav-pass"},
                                   dir / "rclone.log");
  ASSERT_TRUE(testsupport::WaitForPort(port, std::chrono::seconds(60)));

  CNodeItem davNode(1, "http://127.0.0.1:" + std::to_string(port), "mypc", "dav", "dav-pass", "/", "pc", 1, 0, 0);
  CNodeItem diskNode(1, disk.url, "", "disk-user", "disk-pass", "/", "disk", 9, 0, 0);
  CCrvFileTransferService from, to;
  to.SetDiskApiEndpoint(disk.url);
  to.DiskApiRequestOptions().caFile = certs.ca.string();

  uint64_t total = 0;
  ASSERT_EQ(from._DOWNLOAD_SESSION_OPEN(davNode, "/docs/big file.bin", &total), 200);
  ASSERT_EQ(total, data.size());
  ASSERT_EQ(to._UPLOAD_SESSION_OPEN(diskNode, "/big file.bin", total), 200);
  char buffer[20000];
  // The loop has no step of its own: moved grows by what was read, and the check that got is above
  // zero keeps an empty read from looping forever.
  for (uint64_t moved = 0; moved < total;) {
    uint32_t got = 0, put = 0;
    ASSERT_EQ(from._DOWNLOAD_SESSION_READ(buffer, sizeof buffer, &got), 200);
    ASSERT_GT(got, 0u);
    ASSERT_EQ(to._UPLOAD_SESSION_WRITE(buffer, got, &put), 200);
    moved += got;
  }
  EXPECT_EQ(from._SESSION_CLOSE(false), 200);
  ASSERT_EQ(to._SESSION_CLOSE(true), 200);
  EXPECT_EQ(testsupport::ReadFile(disk.root / "big file.bin"), data);
}

}  // namespace
