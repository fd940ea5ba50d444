// The About box: name and version, copyright and comments from the
// program's version block, and OK. Enter and Escape close it.
#pragma once

#include <string>

#include "shell/ui/dialogs/DlgModalDialog.h"

// The three lines of the About box, from the version block or the fallbacks
// (the application name, "Unknown", the maker's copyright line).
struct AboutTexts {
  std::string nameAndVersion;  // control 1013: "%s Version %s"
  std::string copyright;       // control 1014
  std::string comments;        // control 1015
  static AboutTexts FromVersionBlock(const std::string& applicationName);
};

class CDlgAbout : public CDlgModalDialog {
 public:
  static constexpr int IDD = 100;
  explicit CDlgAbout(wxWindow* parent);
};
