// Drawing into the caller's RGBA surface.
#include "imagelib/tests/ImageTestSupport.h"

namespace imagetest {
namespace {

using ImageDrawTest = ImageLibraryTest;

// Places one picture three ways on the same canvas, which is not cleared in between, so each step
// probes pixels that the earlier draws left alone. The blue bottom-left quarter is never probed,
// because it would look the same as the blue canvas.
TEST_F(ImageDrawTest, DrawsAtThePlacement) {
  std::string png = EncodePicture(4, 2, Quadrants(4, 2), ".png");
  auto path = Put("q.png", png);
  ImageHandle image(factory(), factory()->CreateImageFromFile(path.c_str()));
  ASSERT_TRUE(image);

  Canvas canvas(10, 6, kBlue);
  RgbaSurface surface = canvas.Surface();
  ASSERT_EQ(ImageOk, image->Draw(&surface));  // natural size at the origin
  // The picture covers columns 0 to 3 and rows 0 to 1; (4, 0) and (0, 2) lie just past its right
  // and bottom edges.
  EXPECT_EQ(kRed, canvas.At(0, 0));
  EXPECT_EQ(kWhite, canvas.At(3, 1));
  EXPECT_EQ(kBlue, canvas.At(4, 0));
  EXPECT_EQ(kBlue, canvas.At(0, 2));

  ImagePoint offset{5, 3};
  ASSERT_EQ(ImageOk, image->DrawAt(&surface, &offset));
  // The offset moves the last picture pixel (3, 1) to (8, 4).
  EXPECT_EQ(kRed, canvas.At(5, 3));
  EXPECT_EQ(kWhite, canvas.At(8, 4));
  EXPECT_EQ(kBlue, canvas.At(9, 3));

  ImageRect placed{2, 2, 10, 6};  // stretched to twice its size
  image->SetRect(&placed);
  ASSERT_EQ(ImageOk, image->Draw(&surface));
  // Stretching resamples, so colours may mix near the quarter borders; hence the tolerance.
  EXPECT_TRUE(Near(canvas.At(2, 2), kRed, 40));
  EXPECT_TRUE(Near(canvas.At(9, 2), kGreen, 40));
  EXPECT_TRUE(Near(canvas.At(9, 5), kWhite, 40));
}

TEST_F(ImageDrawTest, ClipsToTheSurface) {
  auto path = Put("q.png", EncodePicture(4, 2, Quadrants(4, 2), ".png"));
  ImageHandle image(factory(), factory()->CreateImageFromFile(path.c_str()));
  ASSERT_TRUE(image);
  Canvas canvas(3, 3, kBlue);
  RgbaSurface surface = canvas.Surface();
  // Expected colours are those at (0, 0) and (1, 2). In the first case canvas (0, 0) shows picture
  // pixel (2, 1), which is white. A rect wholly outside still returns ImageOk.
  const std::pair<ImageRect, std::pair<Rgba, Rgba>> cases[] = {
      {{-2, -1, 2, 1}, {kWhite, kBlue}},  // only the bottom-right quarter shows at the top-left
      {{1, 2, 5, 4}, {kBlue, kRed}},      // only the top-left quarter shows at (1, 2)
      {{-100, -100, -96, -98}, {kBlue, kBlue}},
      {{3, 3, 7, 5}, {kBlue, kBlue}},
      {{2, 2, 2, 4}, {kBlue, kBlue}},  // empty
  };
  for (const auto& [rect, expected] : cases) {
    SCOPED_TRACE(std::to_string(rect.left) + "," + std::to_string(rect.top));
    canvas = Canvas(3, 3, kBlue);
    // Taken again because the canvas it describes was just replaced.
    surface = canvas.Surface();
    EXPECT_EQ(ImageOk, image->DrawInRect(&surface, &rect));
    EXPECT_EQ(expected.first, canvas.At(0, 0));
    EXPECT_EQ(expected.second, canvas.At(1, 2));
  }
  EXPECT_EQ(ImageInvalidParameter, image->Draw(nullptr));
  EXPECT_EQ(ImageInvalidParameter, image->DrawAt(&surface, nullptr));
}

TEST_F(ImageDrawTest, BlendsByAlpha) {
  const Rgba halfRed{255, 0, 0, 128};
  std::string png = EncodePicture(2, 1, [&](int x, int) { return x == 0 ? halfRed : kClear; }, ".png", true);
  ImageHandle image(factory(), factory()->CreateImageFromMemory(png.data(), static_cast<unsigned>(png.size())));
  ASSERT_TRUE(image);
  // A picture from memory has an empty placement, so the rect is given; at natural size the two
  // pixels don't mix.
  ImageRect at{0, 0, 2, 1};
  // Over blue, red is 255 * 128 / 255 = 128 and blue 255 * 127 / 255 = 127. Over nothing, red
  // stays 255, not scaled by alpha.
  const std::pair<Rgba, Rgba> cases[] = {
      {kBlue, {128, 0, 127, 255}},  // over an opaque surface
      {kClear, halfRed},            // over nothing
  };
  for (const auto& [background, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(background));
    Canvas canvas(2, 1, background);
    RgbaSurface surface = canvas.Surface();
    ASSERT_EQ(ImageOk, image->DrawInRect(&surface, &at));
    EXPECT_TRUE(Near(canvas.At(0, 0), expected, 1));
    EXPECT_EQ(background, canvas.At(1, 0));  // fully transparent leaves the surface alone
  }
}

}  // namespace
}  // namespace imagetest
