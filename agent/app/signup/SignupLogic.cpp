/*
 * Drives the signup wizard as a state machine over step_: a page click reaches a handler through
 * OnPageClick, the handler changes step_, and ShowStep tells the page what to show. Leaving the
 * mail, key or existing-account page first reads the fields with ReadPage and asks the registry; a
 * failure keeps the step or sets it back. SendSignupKey leaves behind the confirmation address and
 * mail address that CompleteSignup needs, so it has to succeed first. No step changes before
 * OnDocumentComplete has run or after ended_ is set.
 */
#include "agent/app/signup/SignupLogic.h"

#include <sys/random.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "agent/app/texts/AgentStrings.h"
#include "agent/server/core/AgentLog.h"

namespace {

// getrandom may deliver fewer bytes than asked for, so the loop continues behind those already
// there. On false the buffer may be partly filled and must not be used.
bool FillRandom(uint8_t* bytes, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(bytes + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string MakeClientId() {
  // The id's alphabet has always been 35 characters ("z" is never used).
  static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxy";
  constexpr unsigned kSize = sizeof kAlphabet - 1;
  // 256 % 35 is 11, so the limit is 245, which is 7 * 35: each character comes from exactly seven
  // byte values. Byte 244 still counts and gives index 34, "y"; byte 245 would give "0" an eighth
  // chance.
  constexpr unsigned kLimit = 256 - 256 % kSize;  // bytes at or above are drawn again: no bias
  std::string id;
  while (id.size() < 32) {
    uint8_t bytes[64];
    if (!FillRandom(bytes, sizeof bytes)) return "";
    // 64 bytes are normally more than enough for 32 characters; the size check drops the surplus,
    // and the outer loop draws again should too many bytes have been rejected.
    for (uint8_t b : bytes)
      if (b < kLimit && id.size() < 32) id += kAlphabet[b % kSize];
  }
  return id;
}

CSignupLogic::CSignupLogic(ISignupPage& page, SettingsRecord& settings, NodeRegistryClient& registry,
                           std::string language, std::function<std::string()> makeClientId)
    : page_(page), settings_(settings), registry_(registry), language_(std::move(language)),
      makeClientId_(std::move(makeClientId)) {}

// A field that the logic reads with Value has to be listed here, because ReadPage asks for these
// ids and replaces values_ with the answer.
const std::vector<std::string>& CSignupLogic::PageIds() {
  static const std::vector<std::string> kIds = {
      "lang", "TextMailAddressCheck", "form_valid", "is_ravo", "PasswordSignupPassword", "TextSignupKey",
      "span_mail_address", "span_password", "span_nodename", "TextReConfigMailAddress",
      "PasswordReConfigPassword"};
  return kIds;
}

void CSignupLogic::OnDocumentComplete() {
  loaded_ = true;
  values_["lang"] = language_;
  page_.WriteValues({{"lang", language_}});
  ShowStep();
}

void CSignupLogic::OnPageClick(const std::string& id) {
  if (id == "BtnSignup") OnBtnSignup();
  else if (id == "BtnReConfig") OnBtnReConfig();
  else if (id == "foot_right_img") OnNext();
  else if (id == "foot_left_img") OnBack();
  else if (id == "BtnLaunch") OnBtnLaunch();
  else if (id == "BtnLaunch2") OnBtnLaunch2();
}

// Does not ask for loaded_, so the wizard can be closed even when its page never loaded. Step 4
// skips the question because CompleteSignup has already run.
void CSignupLogic::OnClose() {
  if (ended_) return;
  if (step_ == 4 || page_.AskYesNo(Text(103))) Abandon();
}

void CSignupLogic::OnBtnSignup() {
  if (!loaded_ || ended_) return;
  // On a step other than 0 the click changes nothing and the current step is merely shown again.
  if (step_ == 0) step_ = 1;
  ShowStep();
}

void CSignupLogic::OnBtnReConfig() {
  if (!loaded_ || ended_) return;
  if (step_ == 0) step_ = 5;
  ShowStep();
}

void CSignupLogic::OnNext() {
  if (!loaded_ || ended_) return;
  switch (step_) {
    case 1: step_ = 2; break;
    case 2: step_ = SendSignupKey() ? 3 : 2; break;
    // CompleteSignup names the next step itself: 4 when finished, 3 to try again, 2 when a new key
    // must be mailed.
    case 3: step_ = CompleteSignup(); break;
    case 5:
      if (LoginExistingAccount()) step_ = 6;
      break;
    default: break;
  }
  // Runs after a failure too, so the page gets showStep for the resulting step after a backtoStart
  // or initStep call.
  ShowStep();
}

void CSignupLogic::OnBack() {
  if (!loaded_ || ended_) return;
  switch (step_) {
    case 0:
    case 1:
      // Yes returns before ShowStep, as the wizard has ended; No falls through and shows the same
      // step again.
      if (page_.AskYesNo(Text(103))) return Abandon();
      break;
    case 2: page_.CallPage("backtoStart", {}); step_ = 1; break;
    case 3: page_.CallPage("backtoStart", {}); step_ = 2; break;
    case 5: page_.CallPage("backtoStart", {}); step_ = 0; break;
    // No question on the finished pages: the wizard ends as abandoned, while what was written to
    // the settings stays.
    case 4:
    case 6: return Abandon();
    default: break;
  }
  ShowStep();
}

void CSignupLogic::OnBtnLaunch() { Launch(4); }

void CSignupLogic::OnBtnLaunch2() { Launch(6); }

void CSignupLogic::Launch(int lastStep) {
  if (!loaded_ || ended_) return;
  // Step 10 is reached only from the button's own last step. BtnLaunch on step 6 compares 6 with
  // 4, so it just shows step 6 again.
  if (step_ == lastStep) step_ = 10;
  if (step_ == 10) {
    // Set before EndWith, so that a close or click arriving while the window ends finds the wizard
    // already finished.
    ended_ = true;
    return page_.EndWith(kSignupResultComplete);
  }
  ShowStep();
}

bool CSignupLogic::SendSignupKey() {
  if (!ReadPage()) return false;
  // The page's own "lang" wins over the language given at construction. "ja" asks the registry for
  // region JP and language JP, anything else for US and EN.
  const std::string lang = Value("lang").empty() ? language_ : Value("lang");
  const bool japanese = lang == "ja";
  const std::string region = japanese ? "JP" : "US";
  const std::string language = japanese ? "JP" : "EN";
  const std::string mail = Value("TextMailAddressCheck");
  RegistryReply reply = registry_.RequestSignupKeyMail(mail, region, language);
  if (!reply.ok()) {
    // Words not listed below keep this value: "err-003" shows 107, while "err-099" shows 105.
    int message = 105;  // no answer, or one that does not read
    const std::string& word = reply.errorWord;
    if (word == "err-001") message = 106;
    else if (word == "err-002" || word == "err-003" || word == "err-004" || word == "err-005" || word == "err-006")
      message = 107;
    else if (word == "err-007") message = 108;
    page_.ShowMessage(Text(message));
    return false;
  }
  // Changed in memory only; CompleteSignup saves the record once the key is confirmed.
  settings_.location = region;
  keyConfirmationAddress_ = reply.text;
  page_.ShowKeyMailInfo(lang);
  // The address the key was mailed to is kept apart from the page field, so CompleteSignup
  // confirms and stores this one whatever the field holds by then.
  confirmedMailAddress_ = mail;
  return true;
}

int CSignupLogic::CompleteSignup() {
  if (!ReadPage()) return 3;
  const std::string password = Value("PasswordSignupPassword");
  RegistryReply reply = registry_.ConfirmSignupKey(keyConfirmationAddress_, confirmedMailAddress_, password,
                                                   Value("TextSignupKey"));
  if (!reply.ok()) {
    const std::string& word = reply.errorWord;
    // An expired session cannot be cured by typing the key again, so the user returns to the mail
    // page for a new one.
    if (word == "session-expire") {
      page_.ShowMessage(Text(112));
      page_.CallPage("initStep", {});
      return 2;
    }
    if (word == "err-100" || word == "err-101" || word == "err-102") {
      page_.ShowMessage(Text(word == "err-100" ? 110 : word == "err-101" ? 111 : 109));
      page_.CallPage("backtoStart", {});
      return 3;
    }
    page_.ShowMessage(Text(109));
    return 3;
  }
  registryNodeName_ = reply.Value("qnhost");
  registryRelayAccountId_ = reply.Value("egid");
  registryRelayBroker_ = reply.Value("brk");

  // The password is never put on the page in clear: setAccount shows it masked.
  page_.WriteValues({{"span_mail_address", confirmedMailAddress_}, {"span_nodename", registryNodeName_}});
  settings_.account = confirmedMailAddress_;
  settings_.password = password;
  settings_.nodeName = registryNodeName_;
  settings_.relay.broker = registryRelayBroker_;
  settings_.relay.account = registryRelayAccountId_;
  // On this road the relay password is the account's own password; LoginExistingAccount takes it
  // from the registry's reply instead.
  settings_.relay.password = password;
  settings_.relay.antioverlap = makeClientId_();
  page_.CallPage("setAccount", {confirmedMailAddress_, password, registryNodeName_});
  if (!settings_.Save()) WriteLog(LOG_EVENT, "CSignup::CompleteSignup(): the settings could not be saved");
  return 4;
}

bool CSignupLogic::LoginExistingAccount() {
  if (!ReadPage()) return false;
  const std::string mail = Value("TextReConfigMailAddress");
  const std::string password = Value("PasswordReConfigPassword");
  RegistryReply reply = registry_.RequestAccountInfo(mail, password);
  // Only a refusal gets the message about wrong credentials and resets the page; other failures
  // show the general text and make no page call.
  if (reply.outcome == RegistryOutcome::kRefused) {
    page_.ShowMessage(Text(113));
    page_.CallPage("backtoStart", {});
    return false;
  }
  if (!reply.ok()) {
    page_.ShowMessage(Text(109));
    return false;
  }
  registryNodeName_ = reply.Value("qnhost");
  registryRelayAccountId_ = reply.Value("egid");
  registryRelayBroker_ = reply.Value("brk");

  page_.WriteValues({{"span_mail_address", mail}, {"span_nodename", registryNodeName_}});
  settings_.account = mail;
  settings_.password = password;
  settings_.nodeName = registryNodeName_;
  // Proxy and location are overwritten even when the reply lacks them, so stale values from an
  // earlier account do not survive.
  settings_.proxy = reply.Value("proxy");
  settings_.location = reply.Value("location");
  settings_.relay.broker = registryRelayBroker_;
  settings_.relay.account = registryRelayAccountId_;
  settings_.relay.password = reply.Value("password");
  settings_.relay.antioverlap = makeClientId_();
  if (!settings_.Save()) WriteLog(LOG_EVENT, "CSignup::LoginExistingAccount(): the settings could not be saved");
  return true;
}

// False means the caller must not ask the registry: either the page could not be read, which
// leaves values_ as it was, or its own checks failed. A missing or empty form_valid reads as 0 and
// so counts as failed.
bool CSignupLogic::ReadPage() {
  auto values = page_.ReadValues(PageIds());
  if (!values) return false;
  values_ = std::move(*values);
  return std::atoi(Value("form_valid").c_str()) != 0;
}

std::string CSignupLogic::Value(const std::string& id) const {
  auto it = values_.find(id);
  return it == values_.end() ? std::string() : it->second;
}

std::string CSignupLogic::Text(int id) const { return LoadAgentString(id, language_); }

void CSignupLogic::ShowStep() { page_.CallPage("showStep", {std::to_string(step_)}); }

void CSignupLogic::Abandon() {
  ended_ = true;
  page_.EndWith(kSignupResultAbandoned);
}
