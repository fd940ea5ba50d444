// A layout file read into memory: the background picture and the elements in
// file order, each with the object its type asks for (a picture, an image
// button, a password edit box). The document owns those objects and, through
// them, their windows.
#pragma once

#include <wx/font.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <memory>
#include <string>
#include <vector>

#include "imagelib/CQZButtonEx.h"
#include "imagelib/CSImage2.h"
#include "imagelib/LayoutReader.h"

namespace lacquer {

// The one-line edit box of a password element; its window is made by
// `CreateControls`, with a fixed-pitch font as tall as the box allows.
class PasswordEdit {
 public:
  PasswordEdit() = default;
  PasswordEdit(const PasswordEdit&) = delete;
  PasswordEdit& operator=(const PasswordEdit&) = delete;
  ~PasswordEdit();

  bool Create(wxWindow* parent, int id, const ImageRect& rect);
  wxTextCtrl* window() const { return window_.get(); }

  // The pixel height of the box's font: the box's height less 5.
  static int FontHeight(const ImageRect& rect) { return rect.bottom - rect.top - 5; }

 private:
  wxFont font_;  // kept as long as the window uses it
  wxWeakRef<wxTextCtrl> window_;
};

class CImageLayoutDoc {
 public:
  struct Element {
    IMAGE_INFO info;
    std::unique_ptr<CSImage2> picture;    // LAYOUT_IMAGE
    std::unique_ptr<CQZButtonEx> button;  // LAYOUT_BUTTON, LAYOUT_TOGGLE_BUTTON
    std::unique_ptr<PasswordEdit> edit;   // LAYOUT_PASSWORD_EDIT
  };

  CImageLayoutDoc() = default;
  CImageLayoutDoc(const CImageLayoutDoc&) = delete;
  CImageLayoutDoc& operator=(const CImageLayoutDoc&) = delete;

  // The prefix of every picture file name.
  void SetImageFolder(std::string folder) { imageFolder_ = std::move(folder); }

  // Reads the layout file and makes the elements' objects: of every element
  // read before a file that ends early or is damaged stops the reading (its
  // error is returned). A file that cannot be read leaves the document empty.
  LayoutReadError Open(const std::string& path);

  std::vector<Element>& elements() { return elements_; }
  CSImage2* backgroundImage() const { return backgroundImage_.get(); }

 private:
  std::string PicturePath(const std::string& name) const;
  Element MakeElement(IMAGE_INFO info) const;

  std::vector<Element> elements_;
  int32_t header1_ = 0;
  int32_t header2_ = 0;
  IMAGE_INFO background_;
  std::unique_ptr<CSImage2> backgroundImage_;  // NULL when the file has no background
  std::string imageFolder_;
};

}  // namespace lacquer
