// The programs' message boxes: wx's own box (wxGenericMessageDialog) in
// place of GTK's native one, which draws no icon and takes a width too
// narrow for its title (the window manager cuts "Corvane@Agent" to
// "Cor… ent"). The box is laid out at the size its icon, text and buttons
// need, and never narrower than its title.
#pragma once

#include <wx/msgdlg.h>
// (after wx/msgdlg.h, which it needs)
#include <wx/generic/msgdlgg.h>

#include <algorithm>

namespace platform::ui {

// As wxMessageBox: wxYES, wxNO, wxOK or wxCANCEL (also when the box was
// ended from outside).
inline int MessageBox(const wxString& text, const wxString& title, long style, wxWindow* parent) {
  wxGenericMessageDialog box(parent, text, title, style);
  // Escape (and the close button) answers a question without Cancel with
  // No, as the desktop's box does; wx's own would take Yes.
  if ((style & wxYES_NO) && !(style & wxCANCEL)) box.SetEscapeId(wxID_NO);
  box.Bind(wxEVT_INIT_DIALOG, [&box](wxInitDialogEvent& event) {
    event.Skip();
    // The title bar holds the title and the window manager's buttons, about
    // as wide as a few of its lines are high.
    const wxSize title = box.GetTextExtent(box.GetTitle());
    const int wanted = title.x + 8 * title.y;
    if (box.GetSize().x < wanted) {
      box.SetSize(wanted, -1);
      box.Centre();
    }
  });
  switch (box.ShowModal()) {
    case wxID_YES:
      return wxYES;
    case wxID_NO:
      return wxNO;
    case wxID_OK:
      return wxOK;
    default:
      return wxCANCEL;
  }
}

}  // namespace platform::ui
