// The small dialog the signup wizard shows once the service has sent the
// signup-key mail: the page "Design/html/InfoDlg.htm" below the program
// folder, in the wizard's language, closed by its OK or Cancel button (the
// result is not used).
#pragma once

#include <filesystem>
#include <string>

#include "platform/ui/HtmlDialog.h"
#include "platform/ui/HtmlScript.h"

class CInfoDlg : public platform::ui::CHtmlDialog, public CHtmlScript {
 public:
  CInfoDlg(wxWindow* parent, std::string language, const std::filesystem::path& programDir);

  // Title string 104 in the language.
  static std::string Title(const std::string& language);

 protected:
  void OnPageComplete() override;
  void OnPageClick(const std::string& id) override;

 private:
  std::string language_;
};
