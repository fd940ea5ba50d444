// Rotation, thumbnails and scaled copies.
#include <atomic>
#include <thread>

#include "imagelib/tests/ImageTestSupport.h"

namespace imagetest {
namespace {

using ImageTransformTest = ImageLibraryTest;

// The result is what Rotate must return: ImageOk for a turn it makes, or the angle itself for one
// it refuses, as with 45 and 270.
struct RotateCase {
  int degrees;
  int result;
  int width, height;
  Rgba topLeft, bottomLeft;
};

TEST_F(ImageTransformTest, RotatesByQuarterTurns) {
  const RotateCase cases[] = {
      {90, ImageOk, 8, 16, kGreen, kRed},     // counter-clockwise: the top-right corner comes up left
      {-90, ImageOk, 8, 16, kBlue, kWhite},   // clockwise
      {180, ImageOk, 16, 8, kWhite, kGreen},  //
      {45, 45, 16, 8, kRed, kBlue},           // anything else changes nothing
      {270, 270, 16, 8, kRed, kBlue},
  };
  auto path = Put("q.png", EncodePicture(16, 8, Quadrants(16, 8), ".png"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    // Turns add up on an image, so each case starts from a freshly loaded one.
    ImageHandle image(factory(), factory()->CreateImageFromFile(path.c_str()));
    ASSERT_TRUE(image);
    EXPECT_EQ(c.result, image->Rotate(c.degrees));
    ASSERT_EQ(c.width, image->GetWidth());
    ASSERT_EQ(c.height, image->GetHeight());
    Canvas canvas = Render(image.get());
    EXPECT_EQ(c.topLeft, canvas.At(0, 0));
    // One corner cannot tell a turn from a mirror image. Green at the top left also fits a
    // horizontal flip, but that would put white at the bottom left, where a turn by 90 puts red.
    EXPECT_EQ(c.bottomLeft, canvas.At(0, c.height - 1));
    // The placement keeps the size it had.
    ImageRect r{};
    // The right edge stays 16 even for the quarter turns, after which GetWidth gives 8.
    image->GetRect(&r);
    EXPECT_EQ(16, r.right);
    // Thumbnails of a turned picture are turned too.
    ImageHandle thumb(factory(), image->CreateThumbnail(c.width / 2, c.height / 2));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(c.width / 2, thumb->GetWidth());
    EXPECT_EQ(c.height / 2, thumb->GetHeight());
    Canvas small = Render(thumb.get());
    EXPECT_TRUE(Near(small.At(0, 0), c.topLeft, 2));
    EXPECT_TRUE(Near(small.At(0, small.height - 1), c.bottomLeft, 2));
  }
}

TEST_F(ImageTransformTest, TwoTurnsAddUp) {
  auto path = Put("q.png", EncodePicture(16, 8, Quadrants(16, 8), ".png"));
  ImageHandle image(factory(), factory()->CreateImageFromFile(path.c_str()));
  ASSERT_TRUE(image);
  ASSERT_EQ(ImageOk, image->Rotate(90));
  // A direct Rotate(270) is refused, but the same position can be reached in steps. The first turn
  // brings green to the top left and blue to the bottom right; the half turn then swaps these two
  // corners.
  ASSERT_EQ(ImageOk, image->Rotate(180));
  // Three quarters counter-clockwise is one clockwise.
  EXPECT_EQ(kBlue, Render(image.get()).At(0, 0));
  ImageHandle thumb(factory(), image->CreateThumbnail(4, 8));
  ASSERT_TRUE(thumb);
  EXPECT_TRUE(Near(Render(thumb.get()).At(0, 0), kBlue, 2));
}

struct ThumbnailCase {
  const char* name;
  std::string data;
  int tolerance;
};

TEST_F(ImageTransformTest, ThumbnailHasExactlyTheSizeAsked) {
  const ThumbnailCase cases[] = {
      {"wide.png", EncodePicture(1000, 500, Quadrants(1000, 500), ".png"), 2},
      // JPEG shrinks while it decodes.
      {"wide.jpg", EncodePicture(1000, 500, Quadrants(1000, 500), ".jpg"), 24},
      {"wide.bmp", EncodeBmp24(1000, 500, Quadrants(1000, 500)), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = Put(c.name, c.data);
    ImageHandle image(factory(), factory()->CreateImageFromFile(path.c_str()));
    ASSERT_TRUE(image);
    // Only 100 x 50 has the 2:1 shape of the source. The other sizes show that the picture is
    // stretched to the size asked and not fitted inside it.
    for (auto [w, h] : {std::pair{100, 50}, {50, 50}, {7, 3}}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      ImageHandle thumb(factory(), image->CreateThumbnail(w, h));
      ASSERT_TRUE(thumb);
      EXPECT_EQ(w, thumb->GetWidth());
      EXPECT_EQ(h, thumb->GetHeight());
      EXPECT_EQ(1, thumb->GetFrameCount());
      // At 7 x 3 the middle column and row straddle the colour borders, so colours are checked
      // only at the larger sizes. For 100 x 50 the points are (25, 12) and (75, 37), the middles
      // of the red and white quarters.
      if (w >= 50) {
        Canvas canvas = Render(thumb.get());
        EXPECT_TRUE(Near(canvas.At(w / 4, h / 4), kRed, c.tolerance));
        EXPECT_TRUE(Near(canvas.At(3 * w / 4, 3 * h / 4), kWhite, c.tolerance));
      }
    }
    for (auto [w, h] : {std::pair{0, 50}, {100, 0}, {-1, 5}}) {
      EXPECT_EQ(nullptr, image->CreateThumbnail(w, h));
    }
  }
}

// A thumbnail is its own picture, but keeps where it came from: its placement
// and its file, so that its Save writes over that file.
TEST_F(ImageTransformTest, ThumbnailKeepsPlacementAndSourcePath) {
  auto path = Put("wide.png", EncodePicture(1000, 500, Quadrants(1000, 500), ".png"));
  // This is a plain pointer and not an ImageHandle because the image is destroyed halfway through
  // the test; a handle would destroy it a second time.
  IImage* image = factory()->CreateImageFromFile(path.c_str());
  ASSERT_NE(nullptr, image);
  ImageRect placed{5, 6, 7, 8};
  image->SetRect(&placed);
  ImageHandle thumb(factory(), image->CreateThumbnail(100, 50));
  factory()->DestroyImage(image);  // the thumbnail outlives its source
  ASSERT_TRUE(thumb);
  ImageRect r{};
  EXPECT_EQ(&r, thumb->GetRect(&r));
  // The extra parentheses keep the preprocessor from splitting the braced lists into macro
  // arguments at their commas.
  EXPECT_EQ((std::vector<int>{5, 6, 7, 8}), (std::vector<int>{r.left, r.top, r.right, r.bottom}));
  // The thumbnail was given no path of its own. Reloading the source path must now give 100 x 50
  // instead of 1000 x 500.
  EXPECT_NE(-1, thumb->Save());
  ImageHandle reloaded(factory(), factory()->CreateImageFromFile(path.c_str()));
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(100, reloaded->GetWidth());
  EXPECT_EQ(50, reloaded->GetHeight());
}

TEST_F(ImageTransformTest, ScaledCopyIsStretchedWithAlpha) {
  std::string png = EncodePicture(16, 8, Quadrants(16, 8), ".png");
  ImageHandle image(factory(), factory()->CreateImageFromMemory(png.data(), static_cast<unsigned>(png.size())));
  ASSERT_TRUE(image);
  // The width doubles and the height grows fourfold, so the colours meet at 16 in both directions,
  // well away from the sampled points.
  ImageHandle scaled(factory(), image->CreateScaled(32, 32));
  ASSERT_TRUE(scaled);
  EXPECT_EQ(32, scaled->GetWidth());
  EXPECT_EQ(32, scaled->GetHeight());
  Canvas canvas = Render(scaled.get());
  EXPECT_TRUE(Near(canvas.At(4, 4), kRed, 2));
  EXPECT_TRUE(Near(canvas.At(28, 4), kGreen, 2));
  EXPECT_TRUE(Near(canvas.At(4, 28), kBlue, 2));
  EXPECT_TRUE(Near(canvas.At(28, 28), kWhite, 2));
  // Saved as PNG it keeps its alpha channel (colour type 6).
  auto out = dir_ / "scaled.png";
  ASSERT_NE(-1, scaled->SaveAs(out.c_str()));
  // Byte 25 follows the signature (8 bytes), the chunk length and type (8), the width and height
  // (8) and the bit depth (1). The source PNG was encoded without alpha.
  EXPECT_EQ(6, ReadFile(out).at(25));
  EXPECT_EQ(nullptr, image->CreateScaled(0, 4));
}

// Connection threads make thumbnails at the same time, each of its own images.
TEST_F(ImageTransformTest, ThreadsWorkSideBySide) {
  auto path = Put("p.jpg", EncodePicture(400, 300, Quadrants(400, 300), ".jpg"));
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The lambda captures by reference, which holds because path and good outlive the threads
    // joined below. The threads only count successes, in an atomic, and leave the assertion to the
    // main thread.
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        IImage* image = factory()->CreateImageFromFile(path.c_str());
        if (!image) continue;
        // The width changes from 40 to 49 over the loop, so a result mixed up between images of
        // different rounds shows as a wrong size.
        IImage* thumb = image->CreateThumbnail(40 + i, 30);
        if (thumb && thumb->GetWidth() == 40 + i && thumb->GetHeight() == 30) ++good;
        if (thumb) thumb->Release();
        image->Release();
      }
    });
  }
  for (auto& t : threads) t.join();
  // Four threads with ten rounds each make 40; a failed load, a missing thumbnail or a wrong size
  // lowers the count.
  EXPECT_EQ(40, good.load());
}

}  // namespace
}  // namespace imagetest
