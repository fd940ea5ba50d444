/*
 * Creates and frees the library's objects inside the library, so callers need only the abstract
 * interfaces.
 */
#include "imagelib/CSImageFactory.h"

#include <new>

#include "imagelib/CLayoutManager.h"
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

// Running out of memory gives NULL instead of an exception.
ILayoutManager* CSImageFactory::CreateLayoutManager() { return new (std::nothrow) CLayoutManager; }

void CSImageFactory::DestroyLayoutManager(ILayoutManager* manager) {
  // Only this factory makes managers, so every one is a CLayoutManager.
  delete static_cast<CLayoutManager*>(manager);
}

}  // namespace lacquer
