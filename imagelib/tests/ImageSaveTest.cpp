// Saving in the format the file name asks for.
#include <sys/stat.h>

#include "imagelib/tests/ImageTestSupport.h"

namespace imagetest {
namespace {

using ImageSaveTest = ImageLibraryTest;

// None of these signatures contains a zero byte, so building the strings from plain literals keeps
// them whole. The tests compare just as many leading bytes as a constant holds: eight for PNG, two
// for BMP.
const std::string kPng = "\x89PNG\r\n\x1a\n";
const std::string kGif = "GIF8";
const std::string kBmp = "BM";
const std::string kJpeg = "\xff\xd8\xff";

struct SaveCase {
  const char* name;
  const std::string& magic;
  bool lossless;
};

TEST_F(ImageSaveTest, FormatFollowsTheLastExtension) {
  // A folder whose name ends in .png has to exist before the last two cases save into it. They
  // would come out as PNG if the extension were searched for in the whole path instead of the last
  // component.
  std::filesystem::create_directory(dir_ / "pics.png");
  const SaveCase cases[] = {
      {"out.png", kPng, true},
      {"OUT.PNG", kPng, true},
      {"out.gif", kGif, true},
      {"out.bmp", kBmp, true},
      {"out.jpg", kJpeg, false},
      {"out.tif", kJpeg, false},  // anything else is JPEG
      {"out", kJpeg, false},
      {"out.png.jpg", kJpeg, false},
      {"out.jpg.png", kPng, true},
      // A folder's name does not choose the format.
      {"pics.png/out.jpg", kJpeg, false},
      {"pics.png/out", kJpeg, false},
  };
  auto path = Put("q.png", EncodePicture(16, 8, Quadrants(16, 8), ".png"));
  // One loaded image serves all the cases, so a save must also leave it fit for the next save.
  ImageHandle image(factory(), factory()->CreateImageFromFile(path.c_str()));
  ASSERT_TRUE(image);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = dir_ / c.name;
    EXPECT_NE(-1, image->SaveAs(out.c_str()));
    EXPECT_EQ(c.magic, ReadFile(out).substr(0, c.magic.size()));
    ImageHandle back(factory(), factory()->CreateImageFromFile(out.c_str()));
    ASSERT_TRUE(back);
    EXPECT_EQ(16, back->GetWidth());
    EXPECT_EQ(8, back->GetHeight());
    Canvas canvas = Render(back.get());
    // The colours meet at x = 8 and y = 4. JPEG works in 8 x 8 blocks, so the border at y = 4 runs
    // through the middle of them and blurs the colours. The points sampled below stay clear of
    // both borders, and lossy files get a tolerance as well.
    int tolerance = c.lossless ? 0 : 48;
    EXPECT_TRUE(Near(canvas.At(2, 2), kRed, tolerance));
    EXPECT_TRUE(Near(canvas.At(13, 2), kGreen, tolerance));
    EXPECT_TRUE(Near(canvas.At(2, 6), kBlue, tolerance));
    EXPECT_TRUE(Near(canvas.At(13, 6), kWhite, tolerance));
  }
}

TEST_F(ImageSaveTest, AlphaSurvivesWhereTheFormatHasIt) {
  const Rgba halfRed{255, 0, 0, 128};
  std::string png = EncodePicture(16, 8, [&](int x, int) { return x < 8 ? halfRed : kClear; }, ".png", true);
  ImageHandle image(factory(), factory()->CreateImageFromMemory(png.data(), static_cast<unsigned>(png.size())));
  ASSERT_TRUE(image);
  // The JPEG colour is halfRed blended over white: green and blue become 0 * 128/255 + 255 *
  // 127/255 = 127, while red stays 255.
  const std::pair<const char*, std::pair<Rgba, Rgba>> cases[] = {
      {"a.png", {halfRed, kClear}},
      {"a.bmp", {halfRed, kClear}},
      {"a.jpg", {{255, 127, 127, 255}, kWhite}},  // on white, as on a page
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    auto out = dir_ / name;
    ASSERT_NE(-1, image->SaveAs(out.c_str()));
    ImageHandle back(factory(), factory()->CreateImageFromFile(out.c_str()));
    ASSERT_TRUE(back);
    Canvas canvas = Render(back.get());
    EXPECT_TRUE(Near(canvas.At(2, 4), expected.first, 8));
    auto right = canvas.At(13, 4);
    // The colour channels of a fully transparent pixel show nothing, so only its alpha is
    // compared.
    if (expected.second.a == 0) {
      EXPECT_EQ(0, right.a);
    } else {
      EXPECT_TRUE(Near(right, expected.second, 8));
    }
  }
}

TEST_F(ImageSaveTest, FailedWriteReportsFailureAndLeavesNoFile) {
  auto path = Put("q.png", EncodePicture(4, 4, Solid(kRed), ".png"));
  ImageHandle image(factory(), factory()->CreateImageFromFile(path.c_str()));
  ASSERT_TRUE(image);
  auto out = dir_ / "missing-folder" / "out.png";
  EXPECT_EQ(-1, image->SaveAs(out.c_str()));
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(-1, image->SaveAs(nullptr));
  EXPECT_EQ(-1, image->SaveAs(""));
}

// Saving over the file the picture came from, after changing it.
TEST_F(ImageSaveTest, SaveWritesOverTheSourceFile) {
  auto path = Put("q.png", EncodePicture(16, 8, Quadrants(16, 8), ".png"));
  // The mode is set explicitly so that it does not depend on the umask. The last check fails if
  // saving leaves the file with other permission bits.
  chmod(path.c_str(), 0640);
  ImageHandle image(factory(), factory()->CreateImageFromFile(path.c_str()));
  ASSERT_TRUE(image);
  ASSERT_EQ(ImageOk, image->Rotate(90));
  ASSERT_NE(-1, image->Save());
  EXPECT_EQ(kPng, ReadFile(path).substr(0, kPng.size()));
  // The object still shows the same picture, now read from memory.
  EXPECT_EQ(kGreen, Render(image.get()).At(0, 0));
  ImageHandle thumb(factory(), image->CreateThumbnail(4, 8));
  ASSERT_TRUE(thumb);
  EXPECT_TRUE(Near(Render(thumb.get()).At(0, 0), kGreen, 2));

  // Loading the path again checks the bytes on disk, apart from what the open image object still
  // holds. The turned 16 x 8 picture must be 8 wide there.
  ImageHandle back(factory(), factory()->CreateImageFromFile(path.c_str()));
  ASSERT_TRUE(back);
  EXPECT_EQ(8, back->GetWidth());
  EXPECT_EQ(kGreen, Render(back.get()).At(0, 0));
  struct stat st {};
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);
}

}  // namespace
}  // namespace imagetest
