/*
 * Checks the encrypted container of BlowFishIO on real files: sizes and zero padding, refusal of
 * damaged content, removal on an empty save, and the choice of key. The fixture gives each test
 * its own folder, session log and BlowFishIO with the default key. Several tests save a good file,
 * alter it and read it back, then look for the message in the log. One test passes the bytes
 * through a separate Python program, so that the format is not judged only by the code that wrote
 * it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common/BlowFish.h"
#include "shell/storage/log/SessionLog.h"
#include "shell/storage/nodes/BlowFishIO.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

class Container : public ::testing::Test {
 protected:
  void SetUp() override { OpenSessionLog(tmp_ / "session.log"); }
  void TearDown() override { CloseSessionLog(); }
  std::string Log() {
    // Closed before reading so that the file is complete. As the log then starts afresh, a call
    // returns only what was written since the previous one, and a loop's case cannot match an
    // earlier case's message.
    CloseSessionLog();
    std::string text = testsupport::ReadFile(tmp_ / "session.log");
    OpenSessionLog(tmp_ / "session.log");  // starts a fresh log
    return text;
  }
  testsupport::RunResult Peer(const char* op, const std::string& input) {
    return testsupport::Run({"python3", CORVANE_SOURCE_DIR "/common/tests/blowfish_peer.py", op,
                             std::string(BlowFishIO::kDefaultKeyHex), "le"},
                            input);
  }

  // Must stay declared before file_, whose initializer uses it.
  testsupport::TempDir tmp_;
  fs::path file_ = tmp_ / "CorvaneShellNodeConf.dat";
  BlowFishIO io_;
};

TEST_F(Container, PayloadLengthsAndPadding) {
  // The file size is 8 bytes for the magic block plus the payload rounded up to a multiple of 8:
  // 18 bytes become 24, and 24 + 8 = 32.
  struct Case {
    std::string payload;
    size_t fileSize;
  } cases[] = {
      {"a", 16},                     // one padded block after the magic block
      {"12345678", 16},              // whole block: no padding
      {"node,1,2\tnode,3,4\t", 32},  // 18 bytes
      {std::string("\0\0\x01", 3), 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    ASSERT_EQ(io_.save(file_, c.payload.data(), c.payload.size()), 0);
    EXPECT_EQ(fs::file_size(file_), c.fileSize);
    std::string back;
    ASSERT_EQ(io_.load(file_, back), 0);
    std::string padded = c.payload;
    // load() hands back the padding too, since the container does not tell where the payload
    // ended.
    padded.resize(c.fileSize - 8, '\0');
    EXPECT_EQ(back, padded);
    EXPECT_EQ(back.c_str()[back.size()], '\0');
  }
  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // Only the owner may read or write the file, which holds passwords.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Container, SecondImplementationReadsAndWritesTheFormat) {
  if (!testsupport::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
  std::string payload = "Title,https://node.example/,user,pass%2Cword";
  ASSERT_EQ(io_.save(file_, payload.data(), payload.size()), 0);
  auto peer = Peer("decrypt", testsupport::ReadFile(file_));
  ASSERT_EQ(peer.exitCode, 0) << peer.err;
  std::string expected = std::string("TX\0\0\0\0\0\0", 8) + payload;
  // The 44 payload bytes are padded to 48, after the 8 bytes of the magic block.
  expected.resize(8 + 48, '\0');
  EXPECT_EQ(peer.out, expected);

  // The peer pads nothing here: 8 bytes of magic, 14 of text and 2 zeros are already three whole
  // blocks.
  auto made = Peer("encrypt", std::string("TX\0\0\0\0\0\0from the peer!\0\0", 24));
  ASSERT_EQ(made.exitCode, 0) << made.err;
  testsupport::WriteFile(file_, made.out);
  std::string back;
  ASSERT_EQ(io_.load(file_, back), 0);
  EXPECT_EQ(back, std::string("from the peer!\0\0", 16));
}

TEST_F(Container, MagicOnlyFileIsAnEmptyPayload) {
  ASSERT_EQ(io_.save(file_, "x", 1), 0);
  fs::resize_file(file_, 8);
  // The old content shows that a successful load replaces the string, even with nothing.
  std::string back = "old";
  ASSERT_EQ(io_.load(file_, back), 0);
  EXPECT_EQ(back, "");
}

TEST_F(Container, EmptySaveRemovesTheFile) {
  ASSERT_EQ(io_.save(file_, "abc", 3), 0);
  EXPECT_EQ(io_.save(file_, "", 0), 0);
  EXPECT_FALSE(fs::exists(file_));
  // Removing a file that is already gone counts as success, whereas loading it fails and leaves
  // the output alone.
  EXPECT_EQ(io_.save(file_, "", 0), 0);
  std::string back = "unchanged";
  EXPECT_EQ(io_.load(file_, back), 1);
  EXPECT_EQ(back, "unchanged");
  EXPECT_NE(Log().find("ERROR: BlowFishIO::load(): _tfopen() failed with arg: \"" + file_.string() + "\""),
            std::string::npos);
}

TEST_F(Container, RefusesFilesItCannotRead) {
  ASSERT_EQ(io_.save(file_, "0123456789", 10), 0);
  std::string sound = testsupport::ReadFile(file_);
  BlowFishIO other(BlowFishKeyFromHex("0011223344556677"));
  // The magic is checked before the length. Thirteen bytes pass it and then fail on the 5 left
  // over, while 24 bytes of "z" have a valid length but the wrong first block. The wrong key fails
  // there too, because the block decrypts to something else.
  struct Case {
    const char* name;
    std::string content;
    const BlowFishIO* reader;
    const char* logLine;
  } cases[] = {
      {"short", sound.substr(0, 7), &io_, "Failed to verify magic string!"},
      {"empty", "", &io_, "Failed to verify magic string!"},
      {"other key", sound, &other, "Failed to verify magic string!"},
      {"not a container", std::string(24, 'z'), &io_, "Failed to verify magic string!"},
      {"partial block", sound.substr(0, 13), &io_, "is damaged"},
      {"trailing byte", sound + "x", &io_, "is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFile(file_, c.content);
    std::string back = "unchanged";
    EXPECT_EQ(c.reader->load(file_, back), 1);
    EXPECT_EQ(back, "unchanged");
    EXPECT_NE(Log().find(c.logLine), std::string::npos);
  }
}

TEST_F(Container, FailedSaveKeepsTheOldFile) {
  ASSERT_EQ(io_.save(file_, "keep me", 7), 0);
  std::string before = testsupport::ReadFile(file_);
  EXPECT_EQ(io_.save(tmp_ / "missing" / "x.dat", "abc", 3), 1);
  fs::path folder = tmp_ / "folder";
  // The child keeps the folder from being empty, so a plain remove would fail on it as well.
  fs::create_directories(folder / "child");
  EXPECT_EQ(io_.save(folder, "abc", 3), 1);
  EXPECT_EQ(io_.save(folder, "", 0), 1);  // a folder in the file's place is not removed
  EXPECT_TRUE(fs::exists(folder / "child"));
  EXPECT_EQ(testsupport::ReadFile(file_), before);
  EXPECT_NE(Log().find("ERROR: BlowFishIO::save(): _tfopen() failed with arg: \"" + (tmp_ / "missing" / "x.dat").string()),
            std::string::npos);
}

TEST_F(Container, KeyComesFromTheSetting) {
  testsupport::WriteFile(tmp_ / "shell.ini", "[KeyInfo]\nNodeListKey=0011223344556677\n");
  BlowFishIO configured = BlowFishIO::FromSetting(tmp_ / "shell.ini");
  EXPECT_EQ(configured.key(), BlowFishKeyFromHex("0011223344556677"));
  EXPECT_EQ(BlowFishIO::FromSetting(tmp_ / "none.ini").key(), BlowFishKeyFromHex(BlowFishIO::kDefaultKeyHex));
  testsupport::WriteFile(tmp_ / "bad.ini", "[KeyInfo]\nNodeListKey=12\n");
  // A key text of "12" is not taken; the result equals the default key that io_ holds, as with a
  // missing setting file.
  EXPECT_EQ(BlowFishIO::FromSetting(tmp_ / "bad.ini").key(), io_.key());
}

}  // namespace
