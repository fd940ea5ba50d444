/*
 * Makes the pictures, canvases and library instance that the image tests work with. A Painter
 * gives the colour of each pixel; EncodePicture and EncodeBmp24 turn it into the bytes of a
 * picture file, which Put stores in the test's folder. Render goes the other way, drawing a loaded
 * image into a Canvas whose pixels are then compared with Near. The one loader behind Library() is
 * shared by the test suites of the process, and SetUpTestSuite has to load it before factory() is
 * of use.
 */
#include "imagelib/tests/ImageTestSupport.h"

#include <vips/vips.h>


#include "imagelib/ImageLibraryLoader.h"

namespace imagetest {

std::ostream& operator<<(std::ostream& out, const Rgba& c) {
  return out << "(" << int{c.r} << "," << int{c.g} << "," << int{c.b} << "," << int{c.a} << ")";
}

Painter Quadrants(int width, int height) {
  // The sizes are captured by value, so the painter can outlive this call. With an odd size the
  // middle goes right or down: for width 5 the right half starts at x = 2.
  return [=](int x, int y) {
    bool right = x >= width / 2, bottom = y >= height / 2;
    return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
  };
}

Painter Solid(Rgba colour) {
  return [=](int, int) { return colour; };
}

std::string EncodePicture(int width, int height, const Painter& paint, const char* suffix, bool alpha, int frames,
                          int orientation) {
  const int bands = alpha ? 4 : 3;
  std::vector<uint8_t> raw(static_cast<size_t>(width) * height * bands);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Rgba c = paint(x, y);
      uint8_t* p = &raw[(static_cast<size_t>(y) * width + x) * bands];
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
      if (alpha) p[3] = c.a;
    }
  }
  VipsImage* image = vips_image_new_from_memory_copy(raw.data(), raw.size(), width, height, bands, VIPS_FORMAT_UCHAR);
  VipsImage* typed = nullptr;
  // The copy tags the samples as sRGB and carries the metadata set below. Both images hold their
  // own reference, so both are released.
  EXPECT_EQ(0, vips_copy(image, &typed, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr));
  g_object_unref(image);
  // A stack 24 rows high with 3 frames gets pages of 8 rows, so height has to be a multiple of
  // frames.
  if (frames > 1) vips_image_set_int(typed, VIPS_META_PAGE_HEIGHT, height / frames);
  if (orientation) vips_image_set_int(typed, VIPS_META_ORIENTATION, orientation);
  void* buffer = nullptr;
  size_t length = 0;
  EXPECT_EQ(0, vips_image_write_to_buffer(typed, suffix, &buffer, &length, nullptr)) << vips_error_buffer();
  g_object_unref(typed);
  std::string data(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return data;
}

std::string EncodeBmp24(int width, int height, const Painter& paint) {
  // Bitmap rows are padded to a multiple of four bytes: width 3 needs 9 bytes and takes 12, while
  // width 1000 needs 3000 and gets no padding.
  const int rowBytes = (width * 3 + 3) / 4 * 4;
  auto u32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string out = "BM";
  // The pixels start at byte 54, after a 14-byte file header and a 40-byte info header.
  u32(out, 54 + rowBytes * height);
  u32(out, 0);
  u32(out, 54);
  u32(out, 40);
  u32(out, width);
  u32(out, height);
  u32(out, 1 | (24 << 16));  // planes, bits per pixel
  for (int i = 0; i < 6; ++i) u32(out, 0);
  for (int y = height - 1; y >= 0; --y) {
    std::string row(rowBytes, '\x7f');  // padding that must be skipped
    for (int x = 0; x < width; ++x) {
      Rgba c = paint(x, y);
      row[x * 3] = static_cast<char>(c.b), row[x * 3 + 1] = static_cast<char>(c.g);
      row[x * 3 + 2] = static_cast<char>(c.r);
    }
    out += row;
  }
  return out;
}

Canvas::Canvas(int w, int h, Rgba fill) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4) {
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = fill.r, pixels[i + 1] = fill.g, pixels[i + 2] = fill.b, pixels[i + 3] = fill.a;
  }
}

// The surface points into pixels, so it is valid only while this canvas lives and the vector is
// not reallocated.
RgbaSurface Canvas::Surface() { return RgbaSurface{pixels.data(), width, height, width * 4}; }

Rgba Canvas::At(int x, int y) const {
  const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
  return Rgba{p[0], p[1], p[2], p[3]};
}

Canvas Render(IImage* image) {
  Canvas canvas(image->GetWidth(), image->GetHeight());
  RgbaSurface surface = canvas.Surface();
  ImageRect all{0, 0, canvas.width, canvas.height};
  // The ASSERT macros return without a value and so cannot be used in a function that returns a
  // Canvas.
  EXPECT_EQ(ImageOk, image->DrawInRect(&surface, &all));
  return canvas;
}

::testing::AssertionResult Near(const Rgba& actual, const Rgba& expected, int tolerance) {
  auto off = [&](uint8_t a, uint8_t b) { return std::abs(int{a} - int{b}) > tolerance; };
  if (off(actual.r, expected.r) || off(actual.g, expected.g) || off(actual.b, expected.b) ||
      off(actual.a, expected.a)) {
    return ::testing::AssertionFailure() << actual << " is not within " << tolerance << " of " << expected;
  }
  return ::testing::AssertionSuccess();
}

namespace {

ImageLibraryLoader& Library() {
  static ImageLibraryLoader loader;
  return loader;
}

}  // namespace

void ImageLibraryTest::SetUpTestSuite() {
  ASSERT_EQ(0, VIPS_INIT("imagelib_tests"));
  // googletest calls this once per suite, so a later suite in the same process finds the library
  // loaded and skips the loading.
  if (Library().status() != ImageLibraryLoader::Status::Loaded) {
    ASSERT_EQ(ImageLibraryLoader::Status::Loaded, Library().Load(LACQUER_PATH)) << Library().detail();
    ASSERT_EQ(ImageOk, Library().initResult());
  }
}

// A fatal failure here makes googletest skip the test body, so the tests can use factory() without
// checking it.
void ImageLibraryTest::SetUp() { ASSERT_NE(nullptr, factory()); }

IImageFactory* ImageLibraryTest::factory() const { return Library().factory(); }

std::filesystem::path ImageLibraryTest::Put(const std::string& name, const std::string& data) {
  auto path = dir_ / name;
  testsupport::WriteFile(path, data);
  return path;
}

}  // namespace imagetest
