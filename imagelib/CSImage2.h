// The library's image object: one picture with the place where `Draw` puts it
// and the file it came from. A picture loaded from a file or from memory keeps
// its encoded origin, so other frames and smaller sizes are decoded from it
// straight away (shrink-on-load) instead of from the full-size pixels.
#pragma once

#include <optional>
#include <string>

#include "imagelib/Lacquer.h"
#include "imagelib/VipsSupport.h"

namespace lacquer {

class CSImage2 final : public IImage {
 public:
  // NULL when nothing could be loaded.
  static CSImage2* CreateFromFile(const char* path);
  static CSImage2* CreateFromMemory(const void* data, unsigned size);

  CSImage2() = default;
  CSImage2(const CSImage2&) = delete;
  CSImage2& operator=(const CSImage2&) = delete;
  ~CSImage2() = default;

  int GetWidth() override;
  int GetHeight() override;
  int LoadFromFile(const char* path) override;
  int LoadFromMemory(const void* data, unsigned size) override;
  void Release() override;
  int DrawAt(RgbaSurface* dc, const ImagePoint* offset) override;
  int DrawInRect(RgbaSurface* dc, const ImageRect* rect) override;
  int Draw(RgbaSurface* dc) override;
  int GetFrameCount() override;
  IImage* CreateThumbnail(int width, int height) override;
  IImage* CreateScaled(int width, int height) override;
  int SelectFrame(int index) override;
  int Rotate(int degrees) override;
  void SetRect(const ImageRect* rect) override;
  ImageRect* GetRect(ImageRect* out) override;
  int Save() override;
  int SaveAs(const char* path) override;

 private:
  bool Decode(ImageOrigin origin);
  // This picture at width x height, in memory; NULL when it cannot be made.
  VipsImagePtr Resized(int width, int height);
  CSImage2* Derived(VipsImagePtr bitmap) const;
  int SaveImageWithEncoder(const std::string& path);

  // Declared before the bitmap, which may read from it while it exists.
  std::optional<ImageOrigin> origin_;  // empty: the pixels are all there is
  VipsImagePtr bitmap_;                // the picture; NULL until something is loaded
  ImageRect placement_{0, 0, 0, 0};
  std::string sourcePath_;
  int frame_ = 0;
  int frameCount_ = 1;
  int quarterTurns_ = 0;  // clockwise turns made since the frame was decoded
};

}  // namespace lacquer
