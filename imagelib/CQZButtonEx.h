// The image button of a layout: a normal, a pressed and a hover picture shown
// by a wxBitmapButton, or in toggle mode by a wxBitmapToggleButton that shows
// the pressed picture while checked. The object owns its pictures from the
// moment the layout is read; its window exists from `Create` until the object
// or its parent window goes.
#pragma once

#include <wx/anybutton.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <memory>
#include <string>

#include "imagelib/CSImage2.h"

namespace lacquer {

// A picture from a file; one that cannot be read has width and height 0.
std::unique_ptr<CSImage2> LoadPicture(const std::string& path);

// What a picture shows at its natural size, as a bitmap with alpha; a picture
// that could not be loaded gives a fully transparent 1 x 1 bitmap.
wxBitmap PictureBitmap(CSImage2* picture);

class CQZButtonEx {
 public:
  explicit CQZButtonEx(bool toggleMode) : toggleMode_(toggleMode) {}
  CQZButtonEx(const CQZButtonEx&) = delete;
  CQZButtonEx& operator=(const CQZButtonEx&) = delete;
  ~CQZButtonEx();  // the pictures, and the window when it still exists

  // Replaces the three pictures (file names; ones that cannot be loaded draw nothing).
  void SetImages(const std::string& normal, const std::string& pressed, const std::string& hover);

  // Makes the child window of `parent` with the control id, without caption.
  bool Create(wxWindow* parent, int id, const ImageRect& rect);
  wxAnyButton* window() const { return window_.get(); }

  bool toggleMode() const { return toggleMode_; }
  bool checked() const { return checked_; }

 private:
  void ShowPictures();
  void OnToggled(wxCommandEvent& event);

  std::unique_ptr<CSImage2> normal_;
  std::unique_ptr<CSImage2> pressed_;
  std::unique_ptr<CSImage2> hover_;
  const bool toggleMode_;
  bool checked_ = false;
  wxWeakRef<wxAnyButton> window_;  // the parent deletes it when it goes first
};

}  // namespace lacquer
