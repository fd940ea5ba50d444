// Thumbnails made through the real image library: sizes that fit the box,
// JPEG under the cache's ".jpg" names, the cache served without the library,
// and pictures that cannot be read left to be sent as they are.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>

#include "agent/server/actions/Thumbnail.h"
#include "agent/server/core/ServerContext.h"
#include "imagelib/ImageLibraryLoader.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Width and height from a JPEG's start-of-frame segment; {0, 0} for data
// that is not a JPEG.
std::pair<int, int> JpegSize(const std::string& data) {
  auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<uint8_t>(data[i])); };
  if (data.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return {0, 0};
  for (size_t i = 2; i + 9 < data.size();) {
    if (byte(i) != 0xFF) return {0, 0};
    unsigned marker = byte(i + 1);
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return {static_cast<int>(byte(i + 7) << 8 | byte(i + 8)),
              static_cast<int>(byte(i + 5) << 8 | byte(i + 6))};
    i += 2 + (byte(i + 2) << 8 | byte(i + 3));
  }
  return {0, 0};
}

// One orange pixel as a 24-bit bitmap: the seed the test pictures are
// stretched from.
std::string OnePixelBitmap() {
  std::string bmp = "BM";
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp.push_back(static_cast<char>(v >> (8 * i)));
  };
  for (uint32_t v : {58u, 0u, 54u, 40u, 1u, 1u, 1u | 24u << 16, 0u, 4u, 0u, 0u, 0u, 0u}) u32(v);
  bmp += std::string("\x20\x80\xF0\x00", 4);
  return bmp;
}

class Thumbnails : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#ifdef LACQUER_PATH
    if (Library().status() != ImageLibraryLoader::Status::Loaded) Library().Load(LACQUER_PATH);
#endif
  }
  static ImageLibraryLoader& Library() {
    static ImageLibraryLoader loader;
    return loader;
  }

  void SetUp() override {
#ifndef LACQUER_PATH
    GTEST_SKIP() << "the image library is not part of this build";
#endif
    factory_ = Library().factory();
    ASSERT_NE(factory_, nullptr) << Library().FailureMessage() << ": " << Library().detail();
    SetImageFactory(factory_);
    context_.configuration["cache_folderPath"] = (dir_ / "cache").string();
  }
  void TearDown() override { SetImageFactory(nullptr); }

  // A width x height picture in the format its name asks for.
  fs::path Picture(const std::string& name, int width, int height) {
    std::string seed = OnePixelBitmap();
    IImage* pixel = factory_->CreateImageFromMemory(seed.data(), static_cast<unsigned>(seed.size()));
    IImage* picture = pixel ? pixel->CreateScaled(width, height) : nullptr;
    fs::path path = dir_ / name;
    EXPECT_TRUE(picture && picture->SaveAs(path.c_str()) != -1) << name;
    factory_->DestroyImage(picture);
    factory_->DestroyImage(pixel);
    return path;
  }

  std::string Thumbnail(const fs::path& picture, int cx, int cy) {
    struct stat st {};
    EXPECT_EQ(stat(picture.c_str(), &st), 0) << picture;
    return ThumbnailFor(context_, picture.string(), picture.filename().string(), st.st_size, st.st_mtime, cx,
                        cy);
  }

  size_t CacheEntries() const {
    std::error_code error;
    fs::directory_iterator entries(dir_ / "cache", error);
    return error ? 0 : static_cast<size_t>(std::distance(entries, fs::directory_iterator()));
  }

  testsupport::TempDir dir_{"corvane-thumbnails"};
  ServerContext context_;
  IImageFactory* factory_ = nullptr;
};

TEST_F(Thumbnails, FitTheBoxAsJpegUnderTheCacheName) {
  struct Case {
    const char* name;
    int width, height, cx, cy, thumbnailWidth, thumbnailHeight;
  } cases[] = {
      {"landscape.jpg", 4000, 3000, 160, 160, 160, 120},
      {"portrait.png", 3000, 4000, 160, 160, 120, 160},
      {"small.bmp", 100, 80, 160, 160, 100, 80},  // kept at its size, still cached
      {"wide.gif", 900, 300, 100, 200, 100, 33},
  };
  for (const auto& c : cases) {
    fs::path picture = Picture(c.name, c.width, c.height);
    struct stat st {};
    ASSERT_EQ(stat(picture.c_str(), &st), 0);
    std::string thumbnail = Thumbnail(picture, c.cx, c.cy);
    EXPECT_EQ(thumbnail, ThumbnailCacheName((dir_ / "cache").string(), picture.string(), c.name, st.st_size,
                                            st.st_mtime, c.cx, c.cy))
        << c.name;
    EXPECT_EQ(JpegSize(testsupport::ReadFile(thumbnail)), std::make_pair(c.thumbnailWidth, c.thumbnailHeight))
        << c.name;
  }
  // Nothing but the thumbnails is left in the cache.
  EXPECT_EQ(CacheEntries(), std::size(cases));
}

TEST_F(Thumbnails, TheCacheIsServedWithoutMakingItAgain) {
  fs::path picture = Picture("photo.jpg", 640, 480);
  std::string first = Thumbnail(picture, 160, 160);
  ASSERT_FALSE(first.empty());
  const std::string made = testsupport::ReadFile(first);

  // Without a library nothing could be made: the answer is the cache.
  SetImageFactory(nullptr);
  EXPECT_EQ(Thumbnail(picture, 160, 160), first);
  EXPECT_EQ(testsupport::ReadFile(first), made);
  // Another box is not in the cache and cannot be made: the picture is sent.
  EXPECT_EQ(Thumbnail(picture, 80, 80), "");
  EXPECT_EQ(CacheEntries(), 1u);
}

TEST_F(Thumbnails, PicturesThatCannotBeReadAreSentAsTheyAre) {
  testsupport::WriteFile(dir_ / "damaged.jpg", std::string("\xFF\xD8\xFF\xE0 not really a picture", 24));
  testsupport::WriteFile(dir_ / "empty.png", "");
  for (const char* name : {"damaged.jpg", "empty.png", "missing.jpg"}) {
    EXPECT_FALSE(RenderThumbnail((dir_ / name).string(), (dir_ / "out.jpg").string(), 160, 160)) << name;
    if (std::string(name) != "missing.jpg") {
      EXPECT_EQ(Thumbnail(dir_ / name, 160, 160), "") << name;
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "out.jpg"));
  EXPECT_EQ(CacheEntries(), 0u);  // no half-made files either
  // A thumbnail that cannot be saved is no thumbnail.
  fs::path picture = Picture("fine.jpg", 400, 300);
  EXPECT_FALSE(RenderThumbnail(picture.string(), (dir_ / "no-such-folder/out.jpg").string(), 160, 160));
}

}  // namespace
