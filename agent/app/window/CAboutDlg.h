// The main window's about box: the same box as the signup wizard's (the
// program's name as its title, its icon, its version text and an OK button).
// The main window opens it for the system commands 0x10 to 0x1F
// (CCVAgentDlg::OnSysCommand).
#pragma once

#include "agent/app/signup/CSignupAboutDlg.h"

class CAboutDlg : public CSignupAboutDlg {
 public:
  using CSignupAboutDlg::CSignupAboutDlg;
};
