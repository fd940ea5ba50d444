// Loading pictures from files and memory, what is refused, and frames.
#include <sys/stat.h>

#include "imagelib/tests/ImageTestSupport.h"

namespace imagetest {
namespace {

using ImageLoadTest = ImageLibraryTest;

struct FormatCase {
  const char* name;
  std::string data;
  int tolerance;  // 0 for lossless formats
};

// 6 x 4 keeps bitmap rows off a four-byte boundary.
std::vector<FormatCase> Formats() {
  Painter paint = Quadrants(6, 4);
  return {
      {"a.png", EncodePicture(6, 4, paint, ".png"), 0},
      {"a.gif", EncodePicture(6, 4, paint, ".gif"), 0},
      {"a.bmp", EncodeBmp24(6, 4, paint), 0},
      {"a.webp", EncodePicture(6, 4, paint, ".webp[lossless]"), 0},
      {"a.tif", EncodePicture(6, 4, paint, ".tif"), 0},
      {"a.jpg", EncodePicture(6, 4, paint, ".jpg[Q=100,no_subsample]"), 40},
  };
}

TEST_F(ImageLoadTest, LoadsEachFormatFromFileAndMemory) {
  for (const auto& f : Formats()) {
    SCOPED_TRACE(f.name);
    auto path = Put(f.name, f.data);
    ImageHandle fromFile(factory(), factory()->CreateImageFromFile(path.c_str()));
    ImageHandle fromMemory(factory(),
                           factory()->CreateImageFromMemory(f.data.data(), static_cast<unsigned>(f.data.size())));
    for (IImage* image : {fromFile.get(), fromMemory.get()}) {
      ASSERT_NE(nullptr, image);
      EXPECT_EQ(6, image->GetWidth());
      EXPECT_EQ(4, image->GetHeight());
      EXPECT_EQ(1, image->GetFrameCount());
      Canvas c = Render(image);
      EXPECT_TRUE(Near(c.At(0, 0), kRed, f.tolerance));
      EXPECT_TRUE(Near(c.At(5, 0), kGreen, f.tolerance));
      EXPECT_TRUE(Near(c.At(0, 3), kBlue, f.tolerance));
      EXPECT_TRUE(Near(c.At(5, 3), kWhite, f.tolerance));
    }
    ImageRect r{};
    fromFile->GetRect(&r);
    EXPECT_EQ((std::vector<int>{0, 0, 6, 4}), (std::vector<int>{r.left, r.top, r.right, r.bottom}));
    // Memory has no file: the placement stays empty and there is nowhere to save.
    fromMemory->GetRect(&r);
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), (std::vector<int>{r.left, r.top, r.right, r.bottom}));
    EXPECT_EQ(-1, fromMemory->Save());
  }
}

TEST_F(ImageLoadTest, RefusesWhatIsNotAPicture) {
  std::string png = EncodePicture(4, 4, Solid(kRed), ".png");
  const std::pair<const char*, std::string> files[] = {
      {"empty.png", ""},
      {"text.jpg", "just some words, not a picture"},
      {"cut.png", png.substr(0, 20)},
      {"drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>"},
      {"paper.pdf",
       "%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj "
       "3 0 obj<</Type/Page/MediaBox[0 0 10 10]/Parent 2 0 R>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n"},
      {"cut.bmp", EncodeBmp24(6, 4, Solid(kRed)).substr(0, 60)},
  };
  for (const auto& [name, data] : files) {
    SCOPED_TRACE(name);
    auto path = Put(name, data);
    EXPECT_EQ(nullptr, factory()->CreateImageFromFile(path.c_str()));
    EXPECT_EQ(nullptr, factory()->CreateImageFromMemory(data.data(), static_cast<unsigned>(data.size())));
  }
  // Neither a folder nor a pipe named like a picture; a pipe must not hang the caller.
  std::filesystem::create_directory(dir_ / "folder.jpg");
  ASSERT_EQ(0, mkfifo((dir_ / "pipe.jpg").c_str(), 0600));
  for (const char* name : {"folder.jpg", "pipe.jpg", "missing.jpg"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(nullptr, factory()->CreateImageFromFile((dir_ / name).c_str()));
  }
  EXPECT_EQ(nullptr, factory()->CreateImageFromFile(nullptr));
  EXPECT_EQ(nullptr, factory()->CreateImageFromMemory(nullptr, 10));
}

// Brackets in a file name are part of the name, not loader options.
TEST_F(ImageLoadTest, FileNameIsTakenAsItStands) {
  auto path = Put("a[page=1].png", EncodePicture(5, 3, Solid(kGreen), ".png"));
  ImageHandle image(factory(), factory()->CreateImageFromFile(path.c_str()));
  ASSERT_TRUE(image);
  EXPECT_EQ(5, image->GetWidth());
}

TEST_F(ImageLoadTest, FailedLoadLeavesAnEmptyImage) {
  auto path = Put("a.png", EncodePicture(8, 6, Quadrants(8, 6), ".png"));
  ImageHandle image(factory(), factory()->CreateImageFromFile(path.c_str()));
  ASSERT_TRUE(image);

  // NULL changes nothing.
  EXPECT_EQ(0, image->LoadFromFile(nullptr));
  EXPECT_EQ(0, image->LoadFromMemory(nullptr, 3));
  EXPECT_EQ(8, image->GetWidth());
  ImageRect r{};
  image->GetRect(&r);
  EXPECT_EQ(8, r.right);
  auto copy = dir_ / "copy.png";
  EXPECT_NE(-1, image->SaveAs(copy.c_str()));

  // A missing file empties the image and says so.
  EXPECT_EQ(0, image->LoadFromFile((dir_ / "missing.png").c_str()));
  EXPECT_EQ(0, image->GetWidth());
  EXPECT_EQ(0, image->GetHeight());
  EXPECT_EQ(0, image->GetFrameCount());
  image->GetRect(&r);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), (std::vector<int>{r.left, r.top, r.right, r.bottom}));
  EXPECT_EQ(-1, image->Save());
  EXPECT_EQ(-1, image->SaveAs(copy.c_str()));
  EXPECT_EQ(nullptr, image->CreateThumbnail(4, 3));
  EXPECT_EQ(ImageInvalidParameter, image->Rotate(90));
  EXPECT_EQ(ImageInvalidParameter, image->SelectFrame(0));
  Canvas canvas(4, 4, kBlue);
  RgbaSurface surface = canvas.Surface();
  ImageRect all{0, 0, 4, 4};
  EXPECT_EQ(ImageInvalidParameter, image->DrawInRect(&surface, &all));
  EXPECT_EQ(kBlue, canvas.At(0, 0));
  // Its scaled copy is fully transparent, at the size asked for.
  ImageHandle scaled(factory(), image->CreateScaled(3, 2));
  ASSERT_TRUE(scaled);
  EXPECT_EQ(3, scaled->GetWidth());
  EXPECT_EQ(2, scaled->GetHeight());
  EXPECT_EQ(kClear, Render(scaled.get()).At(1, 1));

  // And it can load again.
  EXPECT_EQ(1, image->LoadFromFile(copy.c_str()));
  EXPECT_EQ(8, image->GetWidth());
}

TEST_F(ImageLoadTest, AnimatedGifFrames) {
  const Rgba colours[] = {kRed, kGreen, kBlue};
  std::string gif = EncodePicture(8, 18, [&](int, int y) { return colours[y / 6]; }, ".gif", false, 3);
  auto path = Put("anim.gif", gif);
  ImageHandle image(factory(), factory()->CreateImageFromFile(path.c_str()));
  ASSERT_TRUE(image);
  EXPECT_EQ(3, image->GetFrameCount());
  EXPECT_EQ(6, image->GetHeight());
  for (int frame : {2, 0, 1}) {
    SCOPED_TRACE(frame);
    ASSERT_EQ(ImageOk, image->SelectFrame(frame));
    EXPECT_EQ(colours[frame], Render(image.get()).At(4, 3));
    // Thumbnails come from the selected frame.
    ImageHandle thumb(factory(), image->CreateThumbnail(4, 3));
    ASSERT_TRUE(thumb);
    EXPECT_TRUE(Near(Render(thumb.get()).At(2, 1), colours[frame], 2));
  }
  EXPECT_EQ(ImageInvalidParameter, image->SelectFrame(3));
  EXPECT_EQ(ImageInvalidParameter, image->SelectFrame(-1));
  EXPECT_EQ(kGreen, Render(image.get()).At(4, 3));
}

// Cameras store portrait pictures sideways with a tag that says so; sizes,
// drawing and thumbnails all see the picture upright.
TEST_F(ImageLoadTest, TurnsPicturesUprightByTheirOrientationTag) {
  // Stored 16 x 8; orientation 6 means it shows turned a quarter clockwise.
  auto path = Put("portrait.jpg", EncodePicture(16, 8, Quadrants(16, 8), ".jpg[Q=100]", false, 1, 6));
  ImageHandle image(factory(), factory()->CreateImageFromFile(path.c_str()));
  ASSERT_TRUE(image);
  EXPECT_EQ(8, image->GetWidth());
  EXPECT_EQ(16, image->GetHeight());
  // Turned clockwise, the stored bottom-left (blue) comes to the top-left.
  EXPECT_TRUE(Near(Render(image.get()).At(1, 1), kBlue, 40));
  ImageHandle thumb(factory(), image->CreateThumbnail(4, 8));
  ASSERT_TRUE(thumb);
  EXPECT_EQ(4, thumb->GetWidth());
  EXPECT_EQ(8, thumb->GetHeight());
  EXPECT_TRUE(Near(Render(thumb.get()).At(0, 0), kBlue, 60));
}

}  // namespace
}  // namespace imagetest
