// Thumbnails are drawn by the image library, which the application loads by
// name at start-up; the server only holds on to its factory.
#include <mutex>
#include <shared_mutex>

#include "agent/server/actions/Thumbnail.h"
#include "imagelib/Lacquer.h"

namespace {

// Renders hold the lock shared for as long as they use the factory, so the
// factory is never released under one of them.
std::shared_mutex& FactoryLock() {
  static std::shared_mutex lock;
  return lock;
}
IImageFactory* g_imageFactory = nullptr;

}  // namespace

void SetImageFactory(IImageFactory* factory) {
  std::unique_lock lock(FactoryLock());
  g_imageFactory = factory;
}

bool RenderThumbnail(const std::string& source, const std::string& destination, int cx, int cy) {
  std::shared_lock lock(FactoryLock());
  IImageFactory* factory = g_imageFactory;
  if (!factory) return false;
  IImage* image = factory->CreateImageFromFile(source.c_str());
  if (!image) return false;
  IImage* thumbnail = nullptr;
  bool saved = false;
  const int width = image->GetWidth(), height = image->GetHeight();
  if (width > 0 && height > 0) {
    int thumbnailWidth = 0, thumbnailHeight = 0;
    ThumbnailSize(width, height, cx, cy, thumbnailWidth, thumbnailHeight);
    thumbnail = image->CreateThumbnail(thumbnailWidth, thumbnailHeight);
    // Encoder indexes start at 0; only -1 means nothing was written.
    saved = thumbnail && thumbnail->SaveAs(destination.c_str()) != -1;
  }
  factory->DestroyImage(thumbnail);
  factory->DestroyImage(image);
  return saved;
}
