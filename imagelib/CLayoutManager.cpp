/*
 * Keeps one loaded layout document and serves painting, window creation and lookup from it. Load
 * replaces the document and then calls CreateControls, which records the parent and has
 * PlaceWindows make and position the windows. Paint draws only the background and pictures, since
 * buttons and edit boxes are windows of their own. Without a document nothing is painted and
 * lookups return null or 0.
 */
#include "imagelib/CLayoutManager.h"

#include <wx/log.h>

namespace lacquer {

void CLayoutManager::Paint(void*, RgbaSurface* dc) {
  if (!document_ || !dc) return;
  if (CSImage2* background = document_->backgroundImage()) background->Draw(dc);
  // File order is drawing order, so later pictures cover earlier ones.
  for (auto& element : document_->elements()) {
    if (element.info.type == LAYOUT_IMAGE && element.picture)
      element.picture->DrawInRect(dc, &element.info.rect);
  }
}

void CLayoutManager::CreateControls(LayoutWindow parent) {
  parent_ = static_cast<wxWindow*>(parent);
  if (!document_ || !parent_) return;
  try {
    PlaceWindows();
  } catch (...) {
    // The library never throws to its caller; what was made stays in place.
  }
}

void CLayoutManager::PlaceWindows() {
  for (auto& element : document_->elements()) {
    const IMAGE_INFO& info = element.info;
    wxWindow* window = nullptr;
    if (element.button) {
      // A window that exists is not made again; a repeated call only puts it back at the layout's
      // rectangle and redraws it.
      if (!element.button->window()) element.button->Create(parent_, info.id, info.rect);
      window = element.button->window();
    } else if (element.edit) {
      if (!element.edit->window()) element.edit->Create(parent_, info.id, info.rect);
      window = element.edit->window();
    }
    if (window) {
      window->SetSize(info.rect.left, info.rect.top, info.rect.right - info.rect.left,
                      info.rect.bottom - info.rect.top);
      window->Refresh();
    }
  }
}

void* CLayoutManager::GetControl(int id) {
  if (!document_) return nullptr;
  for (auto& element : document_->elements()) {
    if (element.info.id != id) continue;
    // The type is lost in void*, so each pointer is first converted to the class the caller must
    // cast back to: IImage* for a picture, wxWindow* for a control. The first element with the id
    // decides, and an edit box without a window gives null.
    if (element.picture) return static_cast<IImage*>(element.picture.get());
    if (element.button) return static_cast<wxWindow*>(element.button->window());
    if (element.edit) return static_cast<wxWindow*>(element.edit->window());
    return nullptr;
  }
  return nullptr;
}

int CLayoutManager::IsButton(int id) {
  if (!document_) return 0;
  for (auto& element : document_->elements()) {
    if (element.info.id == id &&
        (element.info.type == LAYOUT_BUTTON || element.info.type == LAYOUT_TOGGLE_BUTTON)) {
      return 1;
    }
  }
  return 0;
}

void CLayoutManager::Load(const char* imageFolder, const char* layoutFile, LayoutWindow parent) {
  try {
    LoadDocument(imageFolder, layoutFile);
  } catch (...) {
    document_.reset();  // the library never throws to its caller
  }
  // Runs after a failed load too: the parent is still recorded, and without a document no windows
  // are made.
  CreateControls(parent);
}

void CLayoutManager::LoadDocument(const char* imageFolder, const char* layoutFile) {
  // The old document goes first and takes its windows with it, so a failed load leaves no layout
  // rather than the previous one.
  document_.reset();
  auto document = std::make_unique<CImageLayoutDoc>();
  // Null arguments become empty text, since a std::string must not be built from a null pointer.
  document->SetImageFolder(imageFolder ? imageFolder : "");
  const std::string path = layoutFile ? layoutFile : "";
  LayoutReadError error = document->Open(path);
  if (error != LayoutReadError::None)
    wxLogError("The layout file \"%s\" %s.", wxString::FromUTF8(path), LayoutReadErrorText(error));
  // A file that ends early or is damaged keeps the elements read before the
  // damage, and their controls are made; one that cannot be read gives none.
  if (error != LayoutReadError::CannotOpen) document_ = std::move(document);
}

}  // namespace lacquer
