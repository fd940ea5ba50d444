/*
 * Decodes a picture into bitmap_ and, when the decoder can read it again, keeps the encoded source
 * in origin_. Other frames and resized copies go back to that source and repeat the turns counted
 * in quarterTurns_; without it, resizing works on the current pixels. Drawing stretches the
 * picture, reads the visible part and blends it into the caller's surface. Saving picks the
 * encoder from the file name and first cuts the tie to a source file it is about to overwrite.
 */
#include "imagelib/CSImage2.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <new>

#include "platform/fs/Files.h"
#include "platform/text/Text.h"

namespace lacquer {
namespace {

// The largest width or height libvips works with.
constexpr int64_t kMaxSide = 10000000;

// The encoders, found by MIME type; their index is what a save returns.
struct Encoder {
  const char* mime;
  ImageFormat format;
};
// The order is visible to callers: a save returns 0 for BMP, 1 for JPEG, 2 for GIF and 3 for PNG.
constexpr Encoder kEncoders[] = {
    {"image/bmp", ImageFormat::Bmp},
    {"image/jpeg", ImageFormat::Jpeg},
    {"image/gif", ImageFormat::Gif},
    {"image/png", ImageFormat::Png},
};

int FindEncoderClsid(std::string_view mime) {
  for (size_t i = 0; i < std::size(kEncoders); ++i) {
    if (mime == kEncoders[i].mime) return static_cast<int>(i);
  }
  return -1;
}

// The format is chosen by the file name's last extension alone, so a folder
// called "x.png" or a name like "a.png.jpg" does not decide it.
const char* MimeForPath(const std::string& path) {
  // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
  std::string name = path.substr(path.find_last_of('/') + 1);
  size_t dot = name.find_last_of('.');
  std::string ext = dot == std::string::npos ? std::string() : platform::ToLowerAscii(name.substr(dot));
  if (ext == ".png") return "image/png";
  if (ext == ".gif") return "image/gif";
  if (ext == ".bmp") return "image/bmp";
  return "image/jpeg";
}

VipsAngle ClockwiseAngle(int quarterTurns) {
  switch (quarterTurns % 4) {
    case 1: return VIPS_ANGLE_D90;
    case 2: return VIPS_ANGLE_D180;
    case 3: return VIPS_ANGLE_D270;
    default: return VIPS_ANGLE_D0;
  }
}

uint8_t Mix(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// Source-over with straight alpha on both sides.
void Blend(const uint8_t* src, uint8_t* dst) {
  // Alpha 0 must leave here: over a fully transparent surface pixel oa would be 0 and the division
  // below would fail.
  const int sa = src[3];
  if (sa == 0) return;
  if (sa == 255) {
    dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = 255;
    return;
  }
  // Example: source 200 with alpha 128 over an opaque 100 gives da 127 and oa 255, so the colour
  // is (25600 + 12700 + 127) / 255 = 150 and the surface stays opaque.
  const int da = dst[3] * (255 - sa) / 255;  // what shows of the surface through the source
  const int oa = sa + da;
  for (int c = 0; c < 3; ++c) dst[c] = Mix((src[c] * sa + dst[c] * da + oa / 2) / oa);
  dst[3] = Mix(oa);
}

// The permission bits of the file about to be overwritten, or 0644 for a new one.
mode_t ModeToKeep(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
}

// Compares the files themselves, so a symbolic link or another spelling of the path still matches.
// A path that does not exist yet gives false.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// The library never throws to its caller.
template <class Result, class Work>
Result NoThrow(Result failure, Work&& work) {
  try {
    return work();
  } catch (...) {
    return failure;
  }
}

}  // namespace

CSImage2* CSImage2::CreateFromFile(const char* path) {
  if (!path) return nullptr;
  auto* image = new (std::nothrow) CSImage2;
  if (image && !image->LoadFromFile(path)) {
    delete image;
    return nullptr;
  }
  return image;
}

CSImage2* CSImage2::CreateFromMemory(const void* data, unsigned size) {
  if (!data) return nullptr;
  auto* image = new (std::nothrow) CSImage2;
  if (image && !image->LoadFromMemory(data, size)) {
    delete image;
    return nullptr;
  }
  return image;
}

// Clears the old picture first, so a failed load leaves none. The bitmap goes before the origin
// because it may still read from it.
bool CSImage2::Decode(ImageOrigin origin) {
  bitmap_.reset();
  origin_.reset();
  frame_ = 0;
  frameCount_ = 1;
  quarterTurns_ = 0;
  auto decoded = lacquer::Decode(origin, 0, 0);
  if (!decoded) return false;
  if (decoded->canReload) origin_ = std::move(origin);
  bitmap_ = std::move(decoded->image);
  frameCount_ = decoded->frameCount;
  return true;
}

int CSImage2::GetWidth() { return bitmap_ ? bitmap_->Xsize : 0; }

int CSImage2::GetHeight() { return bitmap_ ? bitmap_->Ysize : 0; }

int CSImage2::LoadFromFile(const char* path) {
  if (!path) return 0;
  return NoThrow(0, [&] {
    // Set before decoding, so the path changes even when the load fails; a save then still returns
    // -1 because there is no bitmap.
    sourcePath_ = path;
    bool loaded = Decode(ImageOrigin{sourcePath_, nullptr});
    placement_ = {0, 0, GetWidth(), GetHeight()};
    return loaded ? 1 : 0;
  });
}

int CSImage2::LoadFromMemory(const void* data, unsigned size) {
  if (!data) return 0;
  return NoThrow(0, [&] {
    // Copies the caller's bytes, since later frames and sizes may be decoded from them. Placement
    // and path stay as they were: in a new object Draw covers nothing until SetRect, and Save has
    // no file to write.
    auto bytes = std::make_shared<const std::string>(static_cast<const char*>(data), size);
    return Decode(ImageOrigin{std::string(), std::move(bytes)}) ? 1 : 0;
  });
}

void CSImage2::Release() { delete this; }

int CSImage2::DrawAt(RgbaSurface* dc, const ImagePoint* offset) {
  if (!offset) return ImageInvalidParameter;
  ImageRect moved{placement_.left + offset->x, placement_.top + offset->y, placement_.right + offset->x,
                  placement_.bottom + offset->y};
  return DrawInRect(dc, &moved);
}

int CSImage2::Draw(RgbaSurface* dc) { return DrawInRect(dc, &placement_); }

int CSImage2::DrawInRect(RgbaSurface* dc, const ImageRect* rect) {
  if (!dc || !dc->pixels || !rect || !bitmap_) return ImageInvalidParameter;
  // In 64 bits because the difference of two 32-bit edges may not fit: -2000000000 to 2000000000
  // is 4000000000 wide.
  const int64_t width = int64_t{rect->right} - rect->left;
  const int64_t height = int64_t{rect->bottom} - rect->top;
  if (width <= 0 || height <= 0) return ImageOk;
  if (width > kMaxSide || height > kMaxSide) return ImageInvalidParameter;
  // Clips to the surface. A rectangle from -10 to 90 on a surface 50 wide gives x0 = 0 and x1 =
  // 50, so columns 10 to 59 of the stretched picture are read.
  const int x0 = std::max(rect->left, 0), y0 = std::max(rect->top, 0);
  const int x1 = std::min(rect->right, dc->width), y1 = std::min(rect->bottom, dc->height);
  if (x0 >= x1 || y0 >= y1) return ImageOk;

  return NoThrow<int>(ImageOutOfMemory, [&] {
    // Only the visible part of the stretched picture is ever computed.
    VipsImagePtr stretched = Stretch(bitmap_.get(), static_cast<int>(width), static_cast<int>(height));
    if (!stretched) return ImageGenericError;
    auto rgba = ReadRgba(stretched.get(), x0 - rect->left, y0 - rect->top, x1 - x0, y1 - y0);
    if (!rgba) return ImageGenericError;
    const uint8_t* src = rgba->data();
    for (int y = y0; y < y1; ++y) {
      uint8_t* dst = dc->pixels + static_cast<ptrdiff_t>(y) * dc->stride + static_cast<ptrdiff_t>(x0) * 4;
      for (int x = x0; x < x1; ++x, src += 4, dst += 4) Blend(src, dst);
    }
    return ImageOk;
  });
}

int CSImage2::GetFrameCount() { return bitmap_ ? frameCount_ : 0; }

// Needs a loaded bitmap for the fallback, which its callers check first.
VipsImagePtr CSImage2::Resized(int width, int height) {
  if (origin_) {
    // After an odd number of quarter turns the source lies sideways: for a 100 x 40 result it is
    // shrunk to 40 x 100 and then turned.
    const bool turned = quarterTurns_ % 2 == 1;
    VipsImagePtr small =
        ShrinkOrigin(*origin_, frame_, frameCount_, turned ? height : width, turned ? width : height);
    if (small && quarterTurns_ != 0) {
      VipsImagePtr rotated = lacquer::Rotate(small.get(), ClockwiseAngle(quarterTurns_));
      small = rotated ? CopyToMemory(rotated.get()) : nullptr;
    }
    if (small) return small;
  }
  // Reached without an origin or when decoding or turning failed; bitmap_ already contains the
  // turns, so none are added.
  return ShrinkImage(bitmap_.get(), width, height);
}

// The copy gets no origin and so counts as a single frame. It inherits the placement unscaled, so
// Draw fills the same rectangle as before, and the path, so Save on it writes to the same file.
CSImage2* CSImage2::Derived(VipsImagePtr bitmap) const {
  if (!bitmap) return nullptr;
  auto* image = new CSImage2;
  image->bitmap_ = std::move(bitmap);
  image->placement_ = placement_;
  image->sourcePath_ = sourcePath_;
  return image;
}

IImage* CSImage2::CreateThumbnail(int width, int height) {
  if (!bitmap_ || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  return NoThrow<IImage*>(nullptr, [&] { return Derived(Resized(width, height)); });
}

IImage* CSImage2::CreateScaled(int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  return NoThrow<IImage*>(nullptr, [&]() -> IImage* {
    // Unlike CreateThumbnail, an object without a picture still gives an image here, a transparent
    // one of the requested size.
    if (!bitmap_) return Derived(TransparentImage(width, height));
    VipsImagePtr scaled = Resized(width, height);
    if (!scaled || !(scaled = WithAlpha(scaled.get()))) return nullptr;
    return Derived(CopyToMemory(scaled.get()));
  });
}

int CSImage2::SelectFrame(int index) {
  if (!bitmap_ || index < 0 || index >= frameCount_) return ImageInvalidParameter;
  if (!origin_) return ImageOk;  // a single frame, already shown
  return NoThrow<int>(ImageOutOfMemory, [&] {
    // Works on a local frame until decoding and turning have both succeeded, so a failure keeps
    // the picture shown so far. The turns are repeated to keep the new frame in the same
    // orientation.
    auto decoded = lacquer::Decode(*origin_, index, frameCount_);
    if (!decoded) return ImageGenericError;
    VipsImagePtr frame = std::move(decoded->image);
    if (quarterTurns_ != 0 && !(frame = lacquer::Rotate(frame.get(), ClockwiseAngle(quarterTurns_)))) {
      return ImageGenericError;
    }
    bitmap_ = std::move(frame);
    frame_ = index;
    return ImageOk;
  });
}

int CSImage2::Rotate(int degrees) {
  int turns = 0;
  switch (degrees) {
    case 90: turns = 3; break;  // a quarter counter-clockwise
    case -90: turns = 1; break;
    case 180: turns = 2; break;
    default: return degrees;
  }
  if (!bitmap_) return ImageInvalidParameter;
  VipsImagePtr rotated = lacquer::Rotate(bitmap_.get(), ClockwiseAngle(turns));
  if (!rotated) return ImageGenericError;
  bitmap_ = std::move(rotated);
  // Counted only once the bitmap is turned, so the two agree. 90 and then 180 degrees give (3 + 2)
  // % 4 = 1, a single clockwise turn.
  quarterTurns_ = (quarterTurns_ + turns) % 4;
  return ImageOk;
}

void CSImage2::SetRect(const ImageRect* rect) {
  if (rect) placement_ = *rect;
}

ImageRect* CSImage2::GetRect(ImageRect* out) {
  if (out) *out = placement_;
  return out;
}

int CSImage2::Save() { return SaveImageWithEncoder(sourcePath_); }

int CSImage2::SaveAs(const char* path) { return path ? SaveImageWithEncoder(path) : -1; }

int CSImage2::SaveImageWithEncoder(const std::string& path) {
  if (!bitmap_ || path.empty()) return -1;
  return NoThrow(-1, [&] {
    int encoder = FindEncoderClsid(MimeForPath(path));
    if (encoder < 0) return -1;
    // Writing over the file the picture still reads from: take all of it
    // into memory first, and from then on it no longer has that origin.
    if (origin_ && !origin_->bytes && SameFile(origin_->path, path)) {
      VipsImagePtr whole = Materialise(bitmap_.get());
      if (!whole) return -1;
      // The old bitmap is replaced before its origin is dropped, as it may read from it. The
      // change stays even if encoding or writing fails below: the object then has one frame, and
      // its turns count from these pixels.
      bitmap_ = std::move(whole);
      origin_.reset();
      frame_ = 0;
      frameCount_ = 1;
      quarterTurns_ = 0;
    }
    auto data = Encode(bitmap_.get(), kEncoders[encoder].format);
    if (!data || !platform::WriteFileAtomic(path, *data, ModeToKeep(path))) return -1;
    return encoder;
  });
}

}  // namespace lacquer
