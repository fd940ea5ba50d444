#include "imagelib/CQZButtonEx.h"

#include <wx/bmpbuttn.h>
#include <wx/image.h>
#include <wx/tglbtn.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace lacquer {

std::unique_ptr<CSImage2> LoadPicture(const std::string& path) {
  auto picture = std::make_unique<CSImage2>();
  picture->LoadFromFile(path.c_str());  // one that cannot be read draws nothing
  return picture;
}

wxBitmap PictureBitmap(CSImage2* picture) {
  const int width = picture ? picture->GetWidth() : 0;
  const int height = picture ? picture->GetHeight() : 0;
  wxImage image(std::max(width, 1), std::max(height, 1));
  image.SetAlpha();
  std::memset(image.GetAlpha(), 0, static_cast<size_t>(image.GetWidth()) * image.GetHeight());
  if (width > 0 && height > 0) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 0);
    RgbaSurface surface{pixels.data(), width, height, width * 4};
    ImageRect whole{0, 0, width, height};
    picture->DrawInRect(&surface, &whole);
    unsigned char* rgb = image.GetData();
    unsigned char* alpha = image.GetAlpha();
    for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) {
      rgb[3 * i] = pixels[4 * i];
      rgb[3 * i + 1] = pixels[4 * i + 1];
      rgb[3 * i + 2] = pixels[4 * i + 2];
      alpha[i] = pixels[4 * i + 3];
    }
  }
  return wxBitmap(image, 32);
}

CQZButtonEx::~CQZButtonEx() {
  if (wxAnyButton* window = window_.get()) window->Destroy();
}

void CQZButtonEx::SetImages(const std::string& normal, const std::string& pressed, const std::string& hover) {
  normal_ = LoadPicture(normal);
  pressed_ = LoadPicture(pressed);
  hover_ = LoadPicture(hover);
  if (window_) ShowPictures();
}

bool CQZButtonEx::Create(wxWindow* parent, int id, const ImageRect& rect) {
  if (window_ || !parent) return false;
  const wxPoint pos(rect.left, rect.top);
  const wxSize size(rect.right - rect.left, rect.bottom - rect.top);
  const long style = wxBU_EXACTFIT | wxBORDER_NONE;
  const wxBitmap label = PictureBitmap(normal_.get());
  wxAnyButton* button = nullptr;
  if (toggleMode_) {
    auto* toggle = new wxBitmapToggleButton(parent, id, label, pos, size, style);
    // GTK flips a toggle button on a click (released over the button), not
    // when it is pressed; the state shown follows what it reports.
    toggle->Bind(wxEVT_TOGGLEBUTTON, &CQZButtonEx::OnToggled, this);
    button = toggle;
  } else {
    button = new wxBitmapButton(parent, id, label, pos, size, style);
  }
  window_ = button;
  ShowPictures();
  return true;
}

// Toggle mode: the pressed picture while checked, else the normal one, also
// under the mouse. Otherwise: pressed while held down, hover under the mouse.
void CQZButtonEx::ShowPictures() {
  wxAnyButton* button = window_.get();
  if (toggleMode_) {
    const wxBitmap shown = PictureBitmap(checked_ ? pressed_.get() : normal_.get());
    button->SetBitmapLabel(shown);
    button->SetBitmapPressed(shown);
    button->SetBitmapCurrent(shown);
    button->SetBitmapFocus(shown);
  } else {
    const wxBitmap normal = PictureBitmap(normal_.get());
    button->SetBitmapLabel(normal);
    button->SetBitmapFocus(normal);
    button->SetBitmapPressed(PictureBitmap(pressed_.get()));
    button->SetBitmapCurrent(PictureBitmap(hover_.get()));
  }
  button->Refresh();
}

void CQZButtonEx::OnToggled(wxCommandEvent& event) {
  checked_ = event.IsChecked();
  ShowPictures();
  event.Skip();  // the parent gets the command too
}

}  // namespace lacquer
