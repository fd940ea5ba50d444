/*
 * Opens the library, looks up its start function and calls it, then looks up and calls the factory
 * function, recording in status_ how far it got. Unload goes the opposite way, and both the
 * destructor and a new Load run it first.
 */
#include "imagelib/ImageLibraryLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

namespace {

std::string ProgramFolder() {
  std::error_code ec;
  // The link names the running executable, whatever the working directory; empty when it cannot be
  // read.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

}  // namespace

ImageLibraryLoader::~ImageLibraryLoader() { Unload(); }

void* ImageLibraryLoader::Bind(const char* name) {
  // Clears an older error, so the message read below belongs to this lookup.
  dlerror();
  void* symbol = dlsym(handle_, name);
  if (!symbol) {
    const char* why = dlerror();
    detail_ = why ? why : name;
  }
  return symbol;
}

ImageLibraryLoader::Status ImageLibraryLoader::Load(const std::string& fileName) {
  Unload();
  fileName_ = fileName;
  detail_.clear();
  if (fileName.find('/') == std::string::npos) {
    std::string folder = ProgramFolder();
    std::string beside = folder + "/" + fileName;
    if (!folder.empty() && access(beside.c_str(), F_OK) == 0) handle_ = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  // Also tried when the copy beside the program exists but cannot be opened; detail_ then
  // describes this second attempt.
  if (!handle_) handle_ = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    detail_ = why ? why : fileName;
    return status_ = Status::MissingLibrary;
  }
  auto init = reinterpret_cast<InitImageLibraryProc>(Bind("InitImageLibrary"));
  if (!init) return status_ = Status::MissingInitImageLibrary;
  initResult_ = init();
  auto create = reinterpret_cast<CreateImageFactoryProc>(Bind("CreateImageFactory"));
  if (!create) return status_ = Status::MissingCreateImageFactory;
  factory_ = create();
  return status_ = factory_ ? Status::Loaded : Status::NoFactory;
}

void ImageLibraryLoader::Unload() {
  // After a failed open there is no handle, so the status and its message are kept.
  if (!handle_) return;
  // The factory's code lives in the library, so it must go before the exit call and dlclose.
  if (factory_) factory_->Release();
  factory_ = nullptr;
  if (auto exit = reinterpret_cast<ExitImageLibraryProc>(dlsym(handle_, "ExitImageLibrary"))) exit();
  dlclose(handle_);
  handle_ = nullptr;
  status_ = Status::NotLoaded;
  initResult_ = -1;
}

std::string ImageLibraryLoader::FailureMessage() const {
  switch (status_) {
    case Status::MissingLibrary:
      return "Failed to load " + std::filesystem::path(fileName_).filename().string();
    case Status::MissingInitImageLibrary:
      return "Can't find InitImageLibrary";
    case Status::MissingCreateImageFactory:
      return "Can't find CreateImageFactory";
    case Status::NoFactory:
      return "CreateImageFactory failed";
    default:
      return std::string();
  }
}
