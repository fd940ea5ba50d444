/*
 * Shows the signup wizard as an HTML page in a modal dialog and connects that page to
 * CSignupLogic, which makes the decisions. Clicks and close requests go to the logic, which reads
 * and writes the page and shows messages through the ISignupPage methods implemented here. The
 * page must have loaded and supplied its script object before the logic starts. RunSignup loads
 * the page, then blocks until the dialog ends and returns its result.
 */
#include "agent/app/signup/CSignup.h"

#include <wx/utils.h>

#include "agent/app/signup/CSignupAboutDlg.h"
#include "agent/app/texts/AgentStrings.h"
#include "platform/fs/Locations.h"
#include "platform/ui/MessageBox.h"

namespace {

// The wizard's client area.
const wxSize kClientSize(440, 340);

wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

// What the plain message box after the key mail says.
std::string KeyMailText(const std::string& language) {
  // Any language other than "ja" gets the English text.
  return language == "ja" ? "サインアップキーをメールで送信しました。\nメールに記載されたサインアップキーを次の画面で入力してください。"
                          : "A signup key has been sent to your E-mail address.\nPlease enter it on the next page.";
}

}  // namespace

std::filesystem::path CSignup::DefaultPageFolder() { return platform::Locations::ProgramDir() / "Design" / "html"; }

// Reads `options_`, not `options`, for the registry address, because the parameter has been moved
// from by then. This needs `options_` to be declared before `registry_`.
CSignup::CSignup(SettingsRecord& settings, SignupOptions options, wxWindow* parent)
    : CHtmlDialog(parent, wxEmptyString, kClientSize), options_(std::move(options)),
      registry_(options_.registry.empty() ? CurrentServiceEndpoints().registry : options_.registry) {
  ISignupPage& page = *this;
  logic_ = std::make_unique<CSignupLogic>(page, settings, registry_, platform::ui::UiLanguage());
  // The title needs the language held by the logic, so the logic is created first.
  SetTitle(FromUtf8(LoadAgentString(102, logic_->language())));
  SetErrorBox([this](const std::string& text) {
    platform::ui::MessageBox(FromUtf8(text), GetTitle(), wxOK | wxICON_ERROR, this);
  });
  CentreOnScreen();
}

CSignup::~CSignup() = default;

void CSignup::Start() {
  std::filesystem::path folder = options_.pageFolder.empty() ? DefaultPageFolder() : options_.pageFolder;
  ShowPage(platform::ui::PageSource::Folder(folder, "Signup.htm"));
}

void CSignup::OnPageComplete() {
  SetScriptObject(PageScriptObject());
  // Without a script object the logic could not reach the page, so it is not started.
  if (!HasScriptObject()) {
    ReportMissingScriptObject();
    return;
  }
  logic_->OnDocumentComplete();
  Raise();
}

void CSignup::OnPageFailed() {
  SetScriptObject(nullptr);
  ReportMissingScriptObject();
}

void CSignup::OnPageClick(const std::string& id) {
  // The registry calls block until the registry answers.
  wxBusyCursor busy;
  logic_->OnPageClick(id);
}

// Takes the same path as the system menu's close command, so the logic hears of both.
void CSignup::OnCloseRequest() { OnSysCommand(kSysCommandClose); }

void CSignup::OnSysCommand(int command) {
  if (command >= 0x10 && command <= 0x1F) {
    CSignupAboutDlg about(this);
    about.ShowModal();
  } else if (command == kSysCommandClose) {
    logic_->OnClose();
  }
}

std::optional<platform::ui::ValueMap> CSignup::ReadValues(const std::vector<std::string>& ids) {
  return ReadPageValues(ids);
}

bool CSignup::WriteValues(const platform::ui::ValueMap& values) { return WritePageValues(values); }

bool CSignup::CallPage(const std::string& name, const std::vector<std::string>& args) {
  return CallScript(name, args);
}

void CSignup::ShowMessage(const std::string& text) {
  if (messageSink_) {
    messageSink_(text, false);
    return;
  }
  platform::ui::MessageBox(FromUtf8(text), GetTitle(), wxOK | wxICON_EXCLAMATION, this);
}

bool CSignup::AskYesNo(const std::string& text) {
  // The flag tells the sink that an answer is expected; ShowMessage passes false and ignores the
  // result.
  if (messageSink_) return messageSink_(text, true);
  // "No" is the default button, and any result but wxYES counts as no.
  return platform::ui::MessageBox(FromUtf8(text), GetTitle(), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION,
                                  this) == wxYES;
}

void CSignup::ShowKeyMailInfo(const std::string& language) {
  if (options_.keyMailInfo) {
    options_.keyMailInfo(this, language);
    return;
  }
  // Goes through ShowMessage, so a message sink receives this text too.
  ShowMessage(KeyMailText(language));
}

void CSignup::EndWith(int result) { EndDialog(result); }

int RunSignup(SettingsRecord& settings) { return RunSignup(settings, SignupOptions{}); }

int RunSignup(SettingsRecord& settings, const SignupOptions& options) {
  CSignup dialog(settings, options);
  dialog.Start();
  // Must run before ShowModal, which does not return until the dialog ends. The dialog is a local,
  // so the callback's reference is valid only during this call.
  if (options.started) options.started(dialog);
  return dialog.ShowModal();
}
