// Loads the image library by file name at run time, binds its entry points by
// name, starts it and keeps its factory until unloading. What failed, and the
// message for the user, come back from `Load`.
#pragma once

#include <string>

#include "imagelib/Lacquer.h"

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
  Status Load(const std::string& fileName = kImageLibraryFileName);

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
