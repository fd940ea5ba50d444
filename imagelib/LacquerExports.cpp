// The library's four entry points, the only symbols it exports (Lacquer.map).
#include <new>

#include "imagelib/CSImageFactory.h"
#include "imagelib/Lacquer.h"
#include "imagelib/VipsSupport.h"

#define LACQUER_EXPORT __attribute__((visibility("default")))

extern "C" {

LACQUER_EXPORT IImageFactory* CreateImageFactory() { return new (std::nothrow) lacquer::CSImageFactory; }

LACQUER_EXPORT int DestroryImageFactory(IImageFactory* factory) {
  if (!factory) return 0;
  factory->Release();
  return 1;
}

LACQUER_EXPORT void ExitImageLibrary() { lacquer::StopVips(); }

LACQUER_EXPORT int InitImageLibrary() { return lacquer::StartVips() ? ImageOk : ImageGenericError; }

}  // extern "C"
