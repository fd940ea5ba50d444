// The library's object factory: makes image objects and layout managers. Only `CreateImageFactory` makes one.
#pragma once

#include "imagelib/Lacquer.h"

namespace lacquer {

class CSImageFactory final : public IImageFactory {
 public:
  void Release() override;
  IImage* CreateImageFromFile(const char* path) override;
  IImage* CreateImageFromMemory(const void* data, unsigned size) override;
  void DestroyImage(IImage* image) override;
  ILayoutManager* CreateLayoutManager() override;
  void DestroyLayoutManager(ILayoutManager* manager) override;
};

}  // namespace lacquer
