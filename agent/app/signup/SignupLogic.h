// Every decision of the signup wizard `CSignup`, without a window: its steps,
// what each page button does, the registry calls of both roads (a new user
// with a mailed signup key; an existing account) and what they store in the
// settings record. The window hands it the page through ISignupPage.
//
// Steps: 0 start page; 1 first page of a new signup; 2 mail-address page;
// 3 signup-key page; 4 signup finished; 5 existing-account page; 6 sign-in
// finished; 10 done (the wizard ends with kSignupResultComplete).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/app/registry/NodeRegistry.h"
#include "agent/settings/SettingsRecord.h"
#include "platform/ui/HtmlBridge.h"

// The wizard's results.
inline constexpr int kSignupResultComplete = -2;
inline constexpr int kSignupResultAbandoned = -1;

// What the wizard needs of its window.
class ISignupPage {
 public:
  virtual ~ISignupPage() = default;
  virtual std::optional<platform::ui::ValueMap> ReadValues(const std::vector<std::string>& ids) = 0;
  virtual bool WriteValues(const platform::ui::ValueMap& values) = 0;
  virtual bool CallPage(const std::string& name, const std::vector<std::string>& args) = 0;
  // A message with an OK button.
  virtual void ShowMessage(const std::string& text) = 0;
  // A question with Yes and No; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  // The information shown modally once the signup key was mailed.
  virtual void ShowKeyMailInfo(const std::string& language) = 0;
  virtual void EndWith(int result) = 0;
};

// 32 characters of "0123456789abcdefghijklmnopqrstuvwxy", drawn uniformly
// from the system's secure random source (the relay's "Antioverlap" id).
std::string MakeClientId();

class CSignupLogic {
 public:
  CSignupLogic(ISignupPage& page, SettingsRecord& settings, NodeRegistryClient& registry, std::string language,
               std::function<std::string()> makeClientId = MakeClientId);

  // The page has loaded: "lang" goes to the page.
  void OnDocumentComplete();
  // A click on an element of the page.
  void OnPageClick(const std::string& id);
  // The window's close command.
  void OnClose();

  void OnBtnSignup();
  void OnBtnReConfig();
  void OnNext();
  void OnBack();
  void OnBtnLaunch();
  void OnBtnLaunch2();

  int step() const { return step_; }
  bool pageLoaded() const { return loaded_; }
  const std::string& language() const { return language_; }
  // The page elements the wizard reads.
  static const std::vector<std::string>& PageIds();

 private:
  bool SendSignupKey();
  int CompleteSignup();
  bool LoginExistingAccount();
  bool ReadPage();
  std::string Value(const std::string& id) const;
  std::string Text(int id) const;
  void ShowStep();
  void Abandon();
  // A launch button of the last step `lastStep` (of the new or the existing
  // account): the wizard ends complete.
  void Launch(int lastStep);

  ISignupPage& page_;
  SettingsRecord& settings_;
  NodeRegistryClient& registry_;
  std::string language_;
  std::function<std::string()> makeClientId_;
  bool loaded_ = false;
  bool ended_ = false;
  int step_ = 0;
  platform::ui::ValueMap values_;
  std::string confirmedMailAddress_;
  std::string keyConfirmationAddress_;
  std::string registryNodeName_, registryRelayAccountId_, registryRelayBroker_;
};
