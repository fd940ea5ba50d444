// The signup wizard's about box: the program's name as its title, the
// program's icon, its version text and an OK button. The wizard opens it for
// the system commands 0x10 to 0x1F (CSignup::OnSysCommand).
#pragma once

#include <wx/dialog.h>

class CSignupAboutDlg : public wxDialog {
 public:
  explicit CSignupAboutDlg(wxWindow* parent);

  static constexpr const char* kTitle = "Corvane@Agent";
  static constexpr const char* kVersionText = "Corvane-Agent Version 1.0.0.0";
};
