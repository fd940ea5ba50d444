#include "imagelib/CSImageFactory.h"

#include "imagelib/CSImage2.h"

namespace lacquer {

void CSImageFactory::Release() { delete this; }

IImage* CSImageFactory::CreateImageFromFile(const char* path) { return CSImage2::CreateFromFile(path); }

IImage* CSImageFactory::CreateImageFromMemory(const void* data, unsigned size) {
  return CSImage2::CreateFromMemory(data, size);
}

void CSImageFactory::DestroyImage(IImage* image) {
  if (image) image->Release();
}

// This build has no window layouts: there is no manager to hand out, and so
// none to destroy.
ILayoutManager* CSImageFactory::CreateLayoutManager() { return nullptr; }

void CSImageFactory::DestroyLayoutManager(ILayoutManager*) {}

}  // namespace lacquer
