// The library's layout manager: loads a layout file into a document, makes
// the windows of its buttons and edit boxes in a parent window, paints the
// background and pictures, and finds elements by control id.
#pragma once

#include <memory>

#include "imagelib/CImageLayoutDoc.h"
#include "imagelib/Lacquer.h"

namespace lacquer {

class CLayoutManager final : public ILayoutManager {
 public:
  CLayoutManager() = default;
  CLayoutManager(const CLayoutManager&) = delete;
  CLayoutManager& operator=(const CLayoutManager&) = delete;
  ~CLayoutManager() = default;  // the document, with every element's object and window

  void Paint(void* unused, RgbaSurface* dc) override;
  void CreateControls(LayoutWindow parent) override;
  void* GetControl(int id) override;
  int IsButton(int id) override;
  void Load(const char* imageFolder, const char* layoutFile, LayoutWindow parent) override;

 private:
  void LoadDocument(const char* imageFolder, const char* layoutFile);
  void PlaceWindows();  // in the kept parent

  wxWindow* parent_ = nullptr;
  std::unique_ptr<CImageLayoutDoc> document_;
};

}  // namespace lacquer
