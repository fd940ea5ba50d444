// Thumbnails from the headless runner with its image library: curl asks for
// a picture within a box, python3 writes the picture (PNG) and reads the
// answer's JPEG frame size; the permission check comes before any thumbnail.
// A runner whose image library cannot be loaded ends with the agent's message.
#include <gtest/gtest.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/settings/SettingsRecord.h"
#include "tests/integration/RunnerPeer.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

const std::string kOwner = "owner@example.com";
const std::string kPass = "owner-pass";
const std::string kRunner = std::string(CORVANE_BINARY_DIR) + "/tools/runner/corvane-runner";

// python3 writes an RGB PNG of the given size.
constexpr char kWritePng[] = R"(import struct, sys, zlib
w, h, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
row = b'\0' + bytes(v for x in range(w) for v in (x * 255 // w, 128, 64))
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
with open(path, 'wb') as out:
    out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
              + chunk(b'IDAT', zlib.compress(row * h, 1)) + chunk(b'IEND', b''))
)";

// python3 prints "width height" from a JPEG's start-of-frame segment, or
// fails on anything that is not a JPEG.
constexpr char kJpegSize[] = R"(import sys
d = open(sys.argv[1], 'rb').read()
assert d[:2] == b'\xff\xd8', 'not a JPEG'
i = 2
while True:
    assert d[i] == 0xFF, 'broken segment'
    m = d[i + 1]
    if m == 0xFF:
        i += 1
        continue
    if 0xC0 <= m <= 0xCF and m not in (0xC4, 0xC8, 0xCC):
        print(int.from_bytes(d[i + 7:i + 9], 'big'), int.from_bytes(d[i + 5:i + 7], 'big'))
        break
    i += 2 + int.from_bytes(d[i + 2:i + 4], 'big')
)";

class ThumbnailRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"curl", "python3"})
      if (!testsupport::HaveProgram(p)) GTEST_SKIP() << p << " is not installed";
    for (const char* folder : {"RootDir", "auth"}) fs::create_directories(dir_ / folder);
    SettingsRecord settings = runnertest::RunnerSettings(dir_.path(), kOwner, kPass);
    settings.rootPath = (dir_ / "RootDir").string();  // thumbnails go to <dir>/cache
    settings.authPath = (dir_ / "auth").string();
    ASSERT_TRUE(settings.Save());
    port_ = runnertest::StartRunner(runner_, dir_.path(), settings.profilePath);
    ASSERT_FALSE(port_.empty()) << testsupport::ReadFile(dir_ / "runner.out");
  }

  // What curl reports of one answer; the body is kept in a file.
  struct Fetched {
    std::string status, contentType, lastModified, contentLength;
    fs::path body;
  };

  // GET through curl from loopback (the agent's own user) or from
  // 127.0.0.2, a peer of the local network that has to sign in.
  Fetched Get(const std::string& target, bool lan = false) {
    Fetched fetched;
    fetched.body = dir_ / ("answer" + std::to_string(++fetches_));
    std::vector<std::string> argv = {
        "curl",       "-s",
        "--max-time", "60",
        "-o",         fetched.body.string(),
        "-w",         "%{http_code}\n%{content_type}\n%header{last-modified}\n%header{content-length}"};
    if (lan) argv.insert(argv.end(), {"--interface", "127.0.0.2"});
    argv.push_back("http://127.0.0.1:" + port_ + target);
    auto r = testsupport::Run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    for (std::string* field :
         {&fetched.status, &fetched.contentType, &fetched.lastModified, &fetched.contentLength})
      std::getline(lines, *field);
    return fetched;
  }

  static std::string JpegSize(const fs::path& file) {
    auto r = testsupport::Run({"python3", "-c", kJpegSize, file.string()});
    return r.exitCode == 0 ? r.out : "(no JPEG) " + r.err;
  }

  size_t CacheEntries() const {
    std::error_code error;
    fs::directory_iterator entries(dir_ / "cache", error);
    return error ? 0 : static_cast<size_t>(std::distance(entries, fs::directory_iterator()));
  }

  testsupport::TempDir dir_{"corvane-thumbs"};
  testsupport::ChildProcess runner_;
  std::string port_;
  int fetches_ = 0;
};

TEST_F(ThumbnailRunner, PicturesComeAsJpegThumbnailsToThoseAllowedToReadThem) {
  fs::path picture = dir_ / "store/photo.png";
  auto made = testsupport::Run({"python3", "-c", kWritePng, "4000", "3000", picture.string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  utimbuf times{1000000000, 1000000000};  // Sun, 09 Sep 2001 01:46:40 GMT
  ASSERT_EQ(utime(picture.c_str(), &times), 0);
  const std::string target = "/node/MyStorage/photo.png?cx=160&cy=160";

  // Refused before anything is made for it.
  EXPECT_EQ(Get(target, true).status, "401");
  EXPECT_EQ(CacheEntries(), 0u);

  Fetched thumbnail = Get(target);
  ASSERT_EQ(thumbnail.status, "200");
  EXPECT_EQ(thumbnail.contentType, "image/jpeg");
  EXPECT_EQ(thumbnail.lastModified, "Sun, 09 Sep 2001 01:46:40 GMT");
  EXPECT_EQ(thumbnail.contentLength, std::to_string(fs::file_size(thumbnail.body)));
  EXPECT_EQ(JpegSize(thumbnail.body), "160 120\n");
  EXPECT_EQ(CacheEntries(), 1u);

  // The cached thumbnail is no way around the check either.
  Fetched refused = Get(target, true);
  EXPECT_EQ(refused.status, "401");
  EXPECT_NE(testsupport::ReadFile(refused.body), testsupport::ReadFile(thumbnail.body));

  // Without a box the picture itself comes.
  Fetched whole = Get("/node/MyStorage/photo.png");
  EXPECT_EQ(whole.status, "200");
  EXPECT_EQ(whole.contentType, "image/png");
  EXPECT_EQ(testsupport::ReadFile(whole.body), testsupport::ReadFile(picture));
}

TEST(ThumbnailRunnerStart, EndsWithTheMessageWhenTheImageLibraryCannotBeLoaded) {
  testsupport::TempDir dir{"corvane-thumbs"};
  const std::string imagelib = std::string(CORVANE_BINARY_DIR) + "/imagelib/";
  struct Case {
    std::string library, message;
  } cases[] = {
      {(dir / "nowhere/libLacquer.so").string(), "Failed to load libLacquer.so"},
      {imagelib + "libLacquerWithoutInitImageLibrary.so", "Can't find InitImageLibrary"},
      {imagelib + "libLacquerWithoutCreateImageFactory.so", "Can't find CreateImageFactory"},
  };
  for (const auto& c : cases) {
    auto r =
        testsupport::Run({kRunner, "--image-library", c.library, "--profile", (dir / "profile.ini").string(),
                          "--port", "0", "--bind", "127.0.0.1", "--log", (dir / "cvagent.log").string()},
                         "", std::chrono::seconds(60));
    EXPECT_EQ(r.exitCode, 1) << c.library;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("listening"), std::string::npos) << r.out;
  }
}

}  // namespace
