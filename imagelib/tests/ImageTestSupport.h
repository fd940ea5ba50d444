// Shared by the image library's tests: the library loaded once through
// dlopen, small pictures made with libvips in the test, a temporary folder,
// and a canvas to look at what an image draws.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imagelib/Lacquer.h"
#include "tests/support/TestSupport.h"

namespace imagetest {

struct Rgba {
  uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgba& c);

inline constexpr Rgba kRed{255, 0, 0, 255};
inline constexpr Rgba kGreen{0, 255, 0, 255};
inline constexpr Rgba kBlue{0, 0, 255, 255};
inline constexpr Rgba kWhite{255, 255, 255, 255};
inline constexpr Rgba kClear{0, 0, 0, 0};

using Painter = std::function<Rgba(int x, int y)>;

// Red top-left, green top-right, blue bottom-left, white bottom-right.
Painter Quadrants(int width, int height);
Painter Solid(Rgba colour);

// Encodes a picture with libvips in the format of `suffix` (".png", ".jpg",
// ".gif", ...). `frames` > 1 stacks that many frames of height / frames rows.
std::string EncodePicture(int width, int height, const Painter& paint, const char* suffix, bool alpha = false,
                          int frames = 1, int orientation = 0);
// A 24-bit bottom-up bitmap file, written by hand.
std::string EncodeBmp24(int width, int height, const Painter& paint);
using testsupport::ReadFile;

// What an image draws at its natural size onto a transparent canvas.
struct Canvas {
  Canvas(int width, int height, Rgba fill = kClear);
  RgbaSurface Surface();
  Rgba At(int x, int y) const;

  int width, height;
  std::vector<uint8_t> pixels;
};
Canvas Render(IImage* image);

// Colours within `tolerance` on each channel (lossy formats).
::testing::AssertionResult Near(const Rgba& actual, const Rgba& expected, int tolerance);

// Runs with the library loaded and started; every test gets its own folder.
class ImageLibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;

  IImageFactory* factory() const;
  std::filesystem::path Put(const std::string& name, const std::string& data);

  testsupport::TempDir tmp_{"lacquer-test"};
  std::filesystem::path dir_ = tmp_.path();
};

// Frees an image through the factory when it goes out of scope.
struct ImageHandle {
  ImageHandle(IImageFactory* f, IImage* i) : factory(f), image(i) {}
  ImageHandle(const ImageHandle&) = delete;
  ImageHandle& operator=(const ImageHandle&) = delete;
  ~ImageHandle() { factory->DestroyImage(image); }
  IImage* operator->() const { return image; }
  IImage* get() const { return image; }
  explicit operator bool() const { return image != nullptr; }

  IImageFactory* factory;
  IImage* image;
};

}  // namespace imagetest
