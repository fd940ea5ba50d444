// The signup wizard's window: an HTML dialog showing "Signup.htm" from the
// agent's page folder, 440 x 340, whose decisions are all in CSignupLogic.
//
// For the application's start-up (AgentAppSeams::signup):
//   seams.signup = [](SettingsRecord& s) { return RunSignup(s); };
// RunSignup runs the wizard modally and returns kSignupResultComplete (-2)
// when the user finished it, kSignupResultAbandoned (-1) otherwise. The
// account is saved at the finished pages already.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "agent/app/registry/NodeRegistry.h"
#include "agent/app/signup/SignupLogic.h"
#include "agent/settings/SettingsRecord.h"
#include "platform/ui/HtmlDialog.h"
#include "platform/ui/HtmlScript.h"

struct SignupOptions {
  // The folder of "Signup.htm"; empty: "Design/html" below the program's folder.
  std::filesystem::path pageFolder;
  // The registry's address; empty: the configured one ($CORVANE_REGISTRY_URL).
  std::string registry;
  // What is shown once the signup key was mailed (the information dialog of
  // the main window's issue); empty: a message box saying the key was sent.
  std::function<void(wxWindow* parent, const std::string& language)> keyMailInfo;
  // Called with the wizard's window once it exists, before its modal run.
  std::function<void(class CSignup&)> started;
};

class CSignup : public platform::ui::CHtmlDialog, public CHtmlScript, protected ISignupPage {
 public:
  CSignup(SettingsRecord& settings, SignupOptions options = {}, wxWindow* parent = nullptr);
  ~CSignup() override;

  // Loads the page (the wizard acts once it has loaded).
  void Start();
  CSignupLogic& Logic() { return *logic_; }
  NodeRegistryClient& Registry() { return registry_; }
  // Replaces the message boxes (tests): `answer` is what a question gets.
  void SetMessageSink(std::function<bool(const std::string& text, bool question)> sink) {
    messageSink_ = std::move(sink);
  }

  static std::filesystem::path DefaultPageFolder();

  // A system command, numbered as the window system's: 0x10 to 0x1F open
  // the about box (CSignupAboutDlg), kSysCommandClose is the close button's
  // (ending the wizard, after asking except on the finished page). The
  // window adds no such command to any menu of its own.
  static constexpr int kSysCommandClose = 0xF060;
  void OnSysCommand(int command);

 protected:
  // CHtmlDialog
  void OnPageComplete() override;
  void OnPageFailed() override;
  void OnPageClick(const std::string& id) override;
  void OnPageEnter() override {}
  void OnPageEscape() override {}
  void OnCloseRequest() override;

  // ISignupPage
  std::optional<platform::ui::ValueMap> ReadValues(const std::vector<std::string>& ids) override;
  bool WriteValues(const platform::ui::ValueMap& values) override;
  bool CallPage(const std::string& name, const std::vector<std::string>& args) override;
  void ShowMessage(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  void ShowKeyMailInfo(const std::string& language) override;
  void EndWith(int result) override;

 private:
  SignupOptions options_;
  NodeRegistryClient registry_;
  std::unique_ptr<CSignupLogic> logic_;
  std::function<bool(const std::string&, bool)> messageSink_;
};

// Runs the wizard modally; kSignupResultComplete or kSignupResultAbandoned.
int RunSignup(SettingsRecord& settings);
int RunSignup(SettingsRecord& settings, const SignupOptions& options);
