/*
 * Builds a layout's objects from what ReadLayoutFile returns. Open loads the background, then
 * passes each element through MakeElement, which loads pictures at once but leaves buttons and
 * edit boxes without windows until their Create is called. The image folder must be set before
 * Open, because the picture paths are formed there.
 */
#include "imagelib/CImageLayoutDoc.h"

#include <algorithm>

namespace lacquer {

PasswordEdit::~PasswordEdit() {
  // The reference is weak, so it is already null if the parent destroyed the window first, and
  // nothing is destroyed twice.
  if (wxTextCtrl* window = window_.get()) window->Destroy();
}

bool PasswordEdit::Create(wxWindow* parent, int id, const ImageRect& rect) {
  if (window_ || !parent) return false;
  auto* edit = new wxTextCtrl(parent, id, wxString(), wxPoint(rect.left, rect.top),
                              wxSize(rect.right - rect.left, rect.bottom - rect.top),
                              wxTE_PASSWORD | wxBORDER_SIMPLE | wxTAB_TRAVERSAL);
  const int height = FontHeight(rect);
  // A box 25 pixels high gets a font of 20; one of 5 or less leaves no room, so the window keeps
  // its default font.
  if (height > 0) {
    font_ = wxFont(wxFontInfo(wxSize(0, height)).Family(wxFONTFAMILY_TELETYPE).FaceName("Courier New"));
    edit->SetFont(font_);
  }
  window_ = edit;
  return true;
}

std::string CImageLayoutDoc::PicturePath(const std::string& name) const {
  // Names written on the other platform separate folders with "\".
  std::string path = imageFolder_ + name;
  // Only the name is converted, and no separator is added: "art/" and "ui\ok.bmp" give
  // "art/ui/ok.bmp".
  std::replace(path.begin() + static_cast<ptrdiff_t>(imageFolder_.size()), path.end(), '\\', '/');
  return path;
}

CImageLayoutDoc::Element CImageLayoutDoc::MakeElement(IMAGE_INFO info) const {
  Element element;
  switch (info.type) {
    case LAYOUT_IMAGE:
      element.picture = LoadPicture(PicturePath(info.normalImage));
      break;
    case LAYOUT_BUTTON:
    case LAYOUT_TOGGLE_BUTTON:
      element.button = std::make_unique<CQZButtonEx>(info.type == LAYOUT_TOGGLE_BUTTON);
      element.button->SetImages(PicturePath(info.normalImage), PicturePath(info.pressedImage),
                                PicturePath(info.hoverImage));
      break;
    case LAYOUT_PASSWORD_EDIT:
      element.edit = std::make_unique<PasswordEdit>();
      break;
    default:
      break;
  }
  // Moved last, because the cases above still read the file names from `info`.
  element.info = std::move(info);
  return element;
}

LayoutReadError CImageLayoutDoc::Open(const std::string& path) {
  LayoutReadResult read = ReadLayoutFile(path);
  if (!read.contents) return read.error;
  LayoutContents& contents = *read.contents;
  background_ = std::move(contents.background);
  if (contents.hasBackground) backgroundImage_ = LoadPicture(PicturePath(background_.normalImage));
  header1_ = contents.header1;
  header2_ = contents.header2;
  elements_.reserve(contents.elements.size());
  for (IMAGE_INFO& info : contents.elements) elements_.push_back(MakeElement(std::move(info)));
  return read.error;
}

}  // namespace lacquer
