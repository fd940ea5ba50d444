// The libvips side of the image objects: owning pointers, where a picture is
// decoded from, and the few pipelines the objects need (decode, shrink, stretch,
// encode). Every picture leaves here as 8-bit sRGB with 3 or 4 bands.
#pragma once

#include <vips/vips.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lacquer {

struct GObjectUnref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
using VipsImagePtr = std::unique_ptr<VipsImage, GObjectUnref>;
using VipsSourcePtr = std::unique_ptr<VipsSource, GObjectUnref>;

// Starts libvips once per process with the untrusted loaders (PDF, SVG, the
// general-purpose converters and the like) blocked and the operation cache off.
bool StartVips();
bool VipsStarted();
void StopVips();

// A picture in its encoded form, kept so it can be decoded again: another
// frame, or a smaller size straight from the file (shrink-on-load).
struct ImageOrigin {
  std::string path;                          // a file, when `bytes` is empty
  std::shared_ptr<const std::string> bytes;  // or encoded bytes in memory

  VipsSourcePtr Open() const;
};

struct DecodedImage {
  VipsImagePtr image;
  int frameCount = 1;
  bool canReload = false;  // false for formats decoded here without libvips (BMP)
};

// Decodes frame `frame` of the origin, turned upright by its orientation tag.
std::optional<DecodedImage> Decode(const ImageOrigin& origin, int frame, int frameCount);

// A width x height copy in memory, made from the origin with shrink-on-load.
VipsImagePtr ShrinkOrigin(const ImageOrigin& origin, int frame, int frameCount, int width, int height);
// A width x height copy in memory of a decoded picture.
VipsImagePtr ShrinkImage(VipsImage* image, int width, int height);
// A lazy width x height stretch, alpha kept apart from colour while resampling.
VipsImagePtr Stretch(VipsImage* image, int width, int height);

VipsImagePtr Rotate(VipsImage* image, VipsAngle angle);
VipsImagePtr WithAlpha(VipsImage* image);
VipsImagePtr TransparentImage(int width, int height);
// An independent copy in memory, without the source's camera and editing blocks.
VipsImagePtr CopyToMemory(VipsImage* image);
// The same picture with all its pixels in memory, metadata kept.
VipsImagePtr Materialise(VipsImage* image);
// The RGBA bytes of an area of the picture, rows from the top, no padding.
std::optional<std::vector<uint8_t>> ReadRgba(VipsImage* image, int left, int top, int width, int height);

enum class ImageFormat { Bmp, Jpeg, Gif, Png };
std::optional<std::string> Encode(VipsImage* image, ImageFormat format);

}  // namespace lacquer
