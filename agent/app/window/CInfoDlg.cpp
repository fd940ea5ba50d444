/*
 * Shows a local HTML page as a dialog, gives it the language once loaded, and ends with the result
 * of the button clicked.
 */
#include "agent/app/window/CInfoDlg.h"

#include "platform/ui/MessageBox.h"

// The base class is initialised before language_, so Title reads the parameter before it is moved
// from.
CInfoDlg::CInfoDlg(wxWindow* parent, std::string language, const std::filesystem::path& programDir)
    : CHtmlDialog(parent, wxString::FromUTF8(Title(language)), wxSize(426, 475)), language_(std::move(language)) {
  SetErrorBox([this](const std::string& text) {
    platform::ui::MessageBox(wxString::FromUTF8(text), GetTitle(), wxOK | wxICON_ERROR, this);
  });
  ShowPage(platform::ui::PageSource::Folder(programDir / "Design" / "html", "InfoDlg.htm"));
}

// Only the exact "ja" gives Japanese; "zh-cn" or an empty code gets English.
std::string CInfoDlg::Title(const std::string& language) {
  return language == "ja" ? "Corvane@Agent - サインアップキーの送信" : "Corvane@Agent - Send signup key";
}

void CInfoDlg::OnPageComplete() {
  SetScriptObject(PageScriptObject());
  // Written before applyLanguage runs, since that call passes no language itself.
  WritePageValues({{"lang", language_}});
  CallScript("applyLanguage");
}

void CInfoDlg::OnPageClick(const std::string& id) {
  if (id == "ButtonOK") EndDialog(wxID_OK);
  if (id == "ButtonCancel") EndDialog(wxID_CANCEL);
}
