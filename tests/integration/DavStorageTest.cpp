// The shell's file-system and transfer services against real WebDAV servers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>

#include "shell/storage/services/CrvFileSystemService.h"
#include "shell/storage/services/CrvFileTransferService.h"
#include "tests/integration/DavServers.h"

namespace fs = std::filesystem;

namespace {

// Entry names of a listing below the node folder, the folder itself left out.
std::set<std::string> Names(CCrvFileSystemService& fs, const davtest::DavServer& server, const std::string& folder) {
  // Walks the result of the service's last _LIST, so that call must come first and a later one
  // replaces what is seen here.
  std::set<std::string> names;
  // For node "N" and folder "/dir/" the prefix is "/N/dir/", and an entry "/N/dir/a.txt" comes out
  // as "a.txt".
  std::string prefix = server.HrefPrefix() + folder;
  for (CCrvFile* f = fs.GetFirstFile(); f; f = fs.GetNextFile()) {
    std::string name = f->name;
    if (name.rfind(prefix, 0) != 0 || name == prefix) continue;
    name = name.substr(prefix.size());
    // Listed folders may end in a slash; without it they compare like file names.
    if (!name.empty() && name.back() == '/') name.pop_back();
    names.insert(name);
  }
  return names;
}

bool SameFiles(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  // Reading in blocks of 1 MiB keeps files of several GiB out of memory.
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), ba.size());
    fb.read(bb.data(), bb.size());
    // Unequal counts mean unequal lengths. After a short last block the next read yields 0 on both
    // sides, which ends the loop with a match.
    if (fa.gcount() != fb.gcount()) return false;
    if (fa.gcount() == 0) return true;
    // Only the bytes just read count, as the rest of the buffers still holds the block before.
    if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
  }
}

// Each test gets a server of its own, and so an empty node folder. Members are destroyed in
// reverse order: the services go before the server they talk to, and the server before the local
// scratch folder.
class DavStorage : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // All three programs are required whatever the parameter, so the agent's runs are skipped too
    // when one is missing.
    for (const char* program : {"apache2", "rclone", "htpasswd"})
      if (!testsupport::HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
    server_ = davtest::Start(GetParam());
    ASSERT_TRUE(server_->Ready()) << GetParam() << " did not start";
    node_ = server_->Node();
  }
  std::string Local(const std::string& name) const { return (local_ / name).string(); }

  testsupport::TempDir local_{"corvane-dav-local"};
  std::unique_ptr<davtest::DavServer> server_;
  CNodeItem node_;
  CCrvFileSystemService fs_;
  CCrvFileTransferService ft_;
};

TEST_P(DavStorage, AwkwardNamesAreCreatedListedMovedAndFetchedBack) {
  const std::string folder = "/dir +#% 日本/";
  const std::vector<std::string> names = {"a b.txt", "x+y.txt", "h#sh.txt", "50% off.txt", "日本語 ファイル.txt",
                                          "plus+space +.bin"};
  ASSERT_EQ(fs_._CREATE(node_, folder), 200);
  for (size_t i = 0; i < names.size(); ++i) {
    // Length and pattern both depend on the index, so swapped files show up. The checks further
    // down rely on this: "x+y.txt" is index 1 with 1001 bytes, "日本語 ファイル.txt" is index 4 with
    // 1004.
    testsupport::WriteFile(Local("src"), testsupport::PatternBytes(1000 + i, static_cast<unsigned>(i)));
    ASSERT_EQ(ft_._UPLOAD(node_, Local("src"), folder + names[i]), 200) << names[i];
  }
  ASSERT_EQ(fs_._LIST(node_, folder), 200);
  EXPECT_EQ(Names(fs_, *server_, folder), std::set<std::string>(names.begin(), names.end()));
  for (CCrvFile* f = fs_.GetFirstFile(); f; f = fs_.GetNextFile()) {
    if (!f->isFolder) {
      EXPECT_GE(f->size, 1000u) << f->name;
    }
  }

  ASSERT_EQ(fs_._MOVE(node_, folder + "x+y.txt", folder + "moved +#%.txt"), 200);
  ASSERT_EQ(fs_._COPY(node_, folder + "日本語 ファイル.txt", folder + "copy 日本.txt"), 200);
  // The move and the copy show only in a fresh listing.
  ASSERT_EQ(fs_._LIST(node_, folder), 200);
  auto listed = Names(fs_, *server_, folder);
  EXPECT_EQ(listed.count("x+y.txt"), 0u);
  EXPECT_EQ(listed.count("moved +#%.txt"), 1u);
  EXPECT_EQ(listed.count("copy 日本.txt"), 1u);

  ASSERT_EQ(ft_._DOWNLOAD(node_, folder + "moved +#%.txt", Local("back")), 200);
  EXPECT_EQ(testsupport::ReadFile(Local("back")), testsupport::PatternBytes(1001, 1));
  ASSERT_EQ(ft_._DOWNLOAD(node_, folder + "copy 日本.txt", Local("back")), 200);
  EXPECT_EQ(testsupport::ReadFile(Local("back")), testsupport::PatternBytes(1004, 4));
  EXPECT_EQ(ft_._EXIST(node_, folder + "h#sh.txt"), 200);
  // _EXIST reports a missing entry as 400, while _LIST below answers 404 for one.
  EXPECT_EQ(ft_._EXIST(node_, folder + "dir +#% 日本"), 400);
  EXPECT_EQ(ft_._EXIST(node_, "/dir +#% 日本"), 200);  // a folder, named without its slash

  ASSERT_EQ(fs_._DELETE(node_, folder + "a b.txt"), 200);
  ASSERT_EQ(fs_._LIST(node_, folder + "a b.txt"), 404);
  // The folder still holds files here; one call must remove it with its contents.
  ASSERT_EQ(fs_._DELETE(node_, folder), 200);
  ASSERT_EQ(fs_._LIST(node_, "/"), 200);
  EXPECT_TRUE(Names(fs_, *server_, "/").empty());
}

// Names that hold bytes with a meaning in a URL address only themselves,
// beside a file whose name is their prefix: every operation touches the
// named file and no other, byte for byte.
TEST_P(DavStorage, NamesWithUrlBytesAddressOnlyThemselves) {
  // A name cut at "?" or "#" would end up at "report", and "report%3Fv5" decoded once too often
  // would become "report?v5".
  const std::vector<std::string> names = {"report",   "report?v2", "report#v3", "report%v4", "report%3Fv5",
                                          "re;p=6",   "a:b@c",     "x[1]^`",    "q?a=1&b=2", "日本?語"};
  std::map<std::string, std::string> bytes;
  for (size_t i = 0; i < names.size(); ++i) {
    bytes[names[i]] = testsupport::PatternBytes(3000 + i, static_cast<unsigned>(20 + i));
    testsupport::WriteFile(Local("src"), bytes[names[i]]);
    ASSERT_EQ(ft_._UPLOAD(node_, Local("src"), "/" + names[i]), 200) << names[i];
  }
  // The names on the server's disk, and which of them hold other bytes.
  auto checkDisk = [&] {
    std::set<std::string> names, differ;
    for (const auto& e : fs::directory_iterator(server_->NodeDir())) {
      std::string name = e.path().filename().string();
      names.insert(name);
      // The count comes first because bytes[name] would add an unknown name to the map, and the
      // comparison below would then expect it.
      if (!bytes.count(name) || testsupport::ReadFile(e.path()) != bytes[name]) differ.insert(name);
    }
    // Built from the map, not from the list of names, so the check follows the copies, moves and
    // deletions recorded there later.
    std::set<std::string> want;
    for (const auto& [name, contents] : bytes) want.insert(name);
    EXPECT_EQ(names, want);
    EXPECT_EQ(differ, std::set<std::string>{});
  };
  checkDisk();
  ASSERT_EQ(fs_._LIST(node_, "/"), 200);
  EXPECT_EQ(Names(fs_, *server_, "/"), std::set<std::string>(names.begin(), names.end()));
  for (const auto& name : names) {
    ASSERT_EQ(ft_._DOWNLOAD(node_, "/" + name, Local("back")), 200) << name;
    EXPECT_TRUE(testsupport::ReadFile(Local("back")) == bytes[name]) << name;
    // Listing a file gives that one entry. The sizes differ by name, so "report" (3000 bytes)
    // returned for "report?v2" (3001) would be noticed.
    ASSERT_EQ(fs_._LIST(node_, "/" + name), 200) << name;
    ASSERT_EQ(fs_.GetFileCount(), 1u) << name;
    EXPECT_EQ(fs_.GetFirstFile()->size, bytes[name].size()) << name;
  }

  // A session copy, a server-side copy and a move, then deletions.
  CCrvFileTransferService source, target;
  uint64_t total = 0;
  ASSERT_EQ(source._DOWNLOAD_SESSION_OPEN(node_, "/report?v2", &total), 200);
  ASSERT_EQ(total, bytes["report?v2"].size());
  ASSERT_EQ(target._UPLOAD_SESSION_OPEN(node_, "/copy?v2#x", total), 200);
  // Larger than the 3001 bytes of the source, so a single read takes the whole file.
  std::vector<char> buf(20000);
  uint32_t n = 0;
  ASSERT_EQ(source._DOWNLOAD_SESSION_READ(buf.data(), static_cast<uint32_t>(buf.size()), &n), 200);
  ASSERT_EQ(target._UPLOAD_SESSION_WRITE(buf.data(), n, nullptr), 200);
  source._SESSION_CLOSE(false);
  // The upload's result is checked at its close, before the map counts the copy as stored.
  ASSERT_EQ(target._SESSION_CLOSE(true), 200);
  bytes["copy?v2#x"] = bytes["report?v2"];
  ASSERT_EQ(fs_._COPY(node_, "/report%v4", "/report%v4 copy?"), 200);
  bytes["report%v4 copy?"] = bytes["report%v4"];
  ASSERT_EQ(fs_._MOVE(node_, "/report#v3", "/moved?#%"), 200);
  bytes["moved?#%"] = bytes["report#v3"];
  bytes.erase("report#v3");
  // Deleting "report?v2" must leave "report" alone, which the last two checks ask the server
  // about.
  for (const char* gone : {"report?v2", "q?a=1&b=2"}) {
    ASSERT_EQ(fs_._DELETE(node_, std::string("/") + gone), 200) << gone;
    bytes.erase(gone);
  }
  checkDisk();
  EXPECT_EQ(ft_._EXIST(node_, "/report?v2"), 400);
  EXPECT_EQ(ft_._EXIST(node_, "/report"), 200);
}

TEST_P(DavStorage, SizesAtTheBlockBoundariesSurviveBothWays) {
  // The session loop below moves blocks of 20000 bytes, so these sizes give no data, a single
  // byte, one byte to either side of a full block, exactly one block and exactly three.
  for (size_t size : {0, 1, 19999, 20000, 20001, 60000}) {
    std::string name = "/s" + std::to_string(size);
    std::string body = testsupport::PatternBytes(size, 7);
    testsupport::WriteFile(Local("src"), body);
    ASSERT_EQ(ft_._UPLOAD(node_, Local("src"), name), 200) << size;
    ASSERT_EQ(ft_._DOWNLOAD(node_, name, Local("back")), 200) << size;
    EXPECT_EQ(testsupport::ReadFile(Local("back")), body) << size;
    ASSERT_EQ(fs_._LIST(node_, name), 200);
    ASSERT_EQ(fs_.GetFileCount(), 1u);
    EXPECT_EQ(fs_.GetFirstFile()->size, size);

    // The same bytes through sessions, as a node-to-node copy streams them.
    CCrvFileTransferService source, target;
    // Starts at a value that is none of the sizes, so an empty file's 0 must have been set by the
    // open call.
    uint64_t total = 99;
    ASSERT_EQ(source._DOWNLOAD_SESSION_OPEN(node_, name, &total), 200);
    EXPECT_EQ(total, size);
    ASSERT_EQ(target._UPLOAD_SESSION_OPEN(node_, name + ".copy", total), 200);
    char buf[20000];
    // A block that is not full ends the loop. 20001 bytes arrive as 20000 and 1; 20000 bytes need
    // a second read that returns 0, and nothing is written for it.
    for (;;) {
      uint32_t n = 0;
      ASSERT_EQ(source._DOWNLOAD_SESSION_READ(buf, sizeof buf, &n), 200);
      if (n > 0) {
        ASSERT_EQ(target._UPLOAD_SESSION_WRITE(buf, n, nullptr), 200);
      }
      if (n < sizeof buf) break;
    }
    source._SESSION_CLOSE(false);
    ASSERT_EQ(target._SESSION_CLOSE(true), 200) << size;
    // Read from the server's disk, so an error made alike in upload and download cannot cancel
    // out.
    EXPECT_EQ(testsupport::ReadFile(server_->NodeDir() / ("s" + std::to_string(size) + ".copy")), body) << size;
  }
}

TEST_P(DavStorage, AFileOver4GiBSurvivesBothWays) {
  // Cut to 32 bits this size would be 12345, so a narrow counter anywhere on the way shows.
  const uint64_t size = (uint64_t{1} << 32) + 12345;
  std::string sparse = Local("big");
  {
    int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extending the empty file leaves a hole that reads as zeros, so gigabytes need not be written
    // here.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    // The marks sit at the start, across the 4 GiB boundary (three bytes before it, two after) and
    // in the last five bytes.
    for (uint64_t at : {uint64_t{0}, (uint64_t{1} << 32) - 3, size - 5})
      ASSERT_EQ(pwrite(fd, "MARK!", 5, static_cast<off_t>(at)), 5);
    close(fd);
  }
  ASSERT_EQ(ft_._UPLOAD(node_, sparse, "/big.bin"), 200);
  EXPECT_EQ(fs::file_size(server_->NodeDir() / "big.bin"), size);
  ASSERT_EQ(fs_._LIST(node_, "/big.bin"), 200);
  ASSERT_EQ(fs_.GetFileCount(), 1u);
  EXPECT_EQ(fs_.GetFirstFile()->size, size);
  ASSERT_EQ(ft_._DOWNLOAD(node_, "/big.bin", Local("big.back")), 200);
  // The comparison needs only the two local files, so the server's copy can give up its space
  // first.
  fs::remove(server_->NodeDir() / "big.bin");
  EXPECT_TRUE(SameFiles(sparse, Local("big.back")));
}

TEST_P(DavStorage, WrongPasswordAndMissingThingsAreRefused) {
  if (server_->ChecksPassword()) {
    CNodeItem wrong = server_->Node("not it");
    EXPECT_EQ(fs_._LIST(wrong, "/"), 401);
    testsupport::WriteFile(Local("src"), "data");
    // An upload reports the refusal as 400, not as the 401 that the listing and the online check
    // give.
    EXPECT_EQ(ft_._UPLOAD(wrong, Local("src"), "/x.txt"), 400);
    EXPECT_FALSE(fs::exists(server_->NodeDir() / "x.txt"));
    EXPECT_EQ(ft_._CHECK_ONLINE(wrong), 401);
  }
  EXPECT_EQ(ft_._CHECK_ONLINE(node_), 200);
  EXPECT_EQ(ft_._DOWNLOAD(node_, "/missing.txt", Local("m")), 400);
  // A failed download must not leave an empty or partial file behind.
  EXPECT_FALSE(fs::exists(Local("m")));
  // Only success is ruled out here; the exact code is left open for the different servers.
  EXPECT_NE(fs_._DELETE(node_, "/missing.txt"), 200);
  EXPECT_NE(fs_._CREATE(node_, "/no/such/parent/"), 200);
}

// The strings select the server in davtest::Start, where an unknown one falls through to rclone.
// They also become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, DavStorage, ::testing::Values("apache", "rclone", "agent", "agentRelay"),
                         [](const auto& info) { return info.param; });

}  // namespace
