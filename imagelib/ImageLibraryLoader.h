// Loads the image library by file name at run time, binds its entry points by
// name, starts it and keeps its factory until unloading. What failed, and the
// message for the user, come back from `Load`.
#pragma once

#include <string>

#include "imagelib/Lacquer.h"

// A libvips prefix without a module folder: libvips then loads no modules
// itself, and the image library loads the ones it does not block.
inline constexpr const char* kVipsHomeWithoutModules = "/dev/null/vips-without-modules";

class ImageLibraryLoader {
 public:
  enum class Status {
    NotLoaded,
    Loaded,
    MissingLibrary,             // the file could not be loaded
    MissingInitImageLibrary,    // no entry point "InitImageLibrary"
    MissingCreateImageFactory,  // no entry point "CreateImageFactory"
    NoFactory,                  // "CreateImageFactory" made none
  };

  ImageLibraryLoader() = default;
  ImageLibraryLoader(const ImageLibraryLoader&) = delete;
  ImageLibraryLoader& operator=(const ImageLibraryLoader&) = delete;
  ~ImageLibraryLoader();

  // A name without a folder is looked for beside the running program first,
  // then where the dynamic loader looks. "InitImageLibrary" is called and its
  // result kept, not judged. On a missing entry point the library stays
  // loaded until `Unload`.
  //
  // `withoutBlockedModules` (every program's start): libvips starts without
  // loading its modules whose loaders the library blocks anyway (ImageMagick,
  // PDF, slide scanners, JPEG XL: the heaviest part of its start); the others
  // are loaded as before. Asked through libvips' VIPSHOME, set to
  // kVipsHomeWithoutModules during "InitImageLibrary" and put back after it.
  // false: libvips loads all its modules itself.
  Status Load(const std::string& fileName = kImageLibraryFileName, bool withoutBlockedModules = true);

  // Releases the factory, calls "ExitImageLibrary" when the library has it,
  // and unloads the library. Nothing happens when nothing was loaded.
  void Unload();

  Status status() const { return status_; }
  IImageFactory* factory() const { return factory_; }
  int initResult() const { return initResult_; }
  // The message for the user, empty while nothing failed.
  std::string FailureMessage() const;
  // What the dynamic loader said about the last failure.
  const std::string& detail() const { return detail_; }

 private:
  void* Bind(const char* name);

  void* handle_ = nullptr;
  IImageFactory* factory_ = nullptr;
  Status status_ = Status::NotLoaded;
  int initResult_ = -1;
  std::string fileName_;
  std::string detail_;
};
