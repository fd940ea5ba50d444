// A library that looks like the image library but lacks one entry point
// (WITHOUT_InitImageLibrary or WITHOUT_CreateImageFactory), for the loader's
// failure paths.
#include "imagelib/Lacquer.h"

extern "C" {

#ifndef WITHOUT_InitImageLibrary
__attribute__((visibility("default"))) int InitImageLibrary() { return ImageOk; }
#endif

#ifndef WITHOUT_CreateImageFactory
__attribute__((visibility("default"))) IImageFactory* CreateImageFactory() { return nullptr; }
#endif

__attribute__((visibility("default"))) void ExitImageLibrary() {}

}  // extern "C"
