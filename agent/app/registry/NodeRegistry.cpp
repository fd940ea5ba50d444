/*
 * Turns registry operations into form posts and sorts their answers into outcomes. Each operation
 * builds its body with BuildRegistryForm, sends it through NodeApiPost, which settles transport
 * and status, and then has JudgeWord or JudgeKeys read the text before the outcome is logged. A
 * 200 answer starts as kBadAnswer and becomes a success when the operation's own check has
 * accepted it. The helpers rely on that order: they leave kNoAnswer as it is.
 */
#include "agent/app/registry/NodeRegistry.h"

#include <utility>

#include "agent/server/core/AgentLog.h"
#include "agent/settings/AnsiText.h"
#include "platform/text/Text.h"

namespace {

// Asks for presence, not content: "brk=" counts as having "brk".
bool HasKeys(const std::map<std::string, std::string>& values, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (!values.count(key)) return false;
  return true;
}

// What stays of a posted answer once the transport has been judged: an error
// word of the prefixes, or an answer that is not empty.
bool JudgeWord(RegistryReply& reply, const std::vector<std::string_view>& prefixes) {
  // NodeApiPost has already decided this one, and there is no text to read.
  if (reply.outcome == RegistryOutcome::kNoAnswer) return false;
  reply.errorWord = RegistryErrorWord(reply.text, prefixes);
  if (!reply.errorWord.empty()) {
    reply.outcome = RegistryOutcome::kRefused;
    return false;
  }
  if (TrimBlanks(reply.text).empty()) {
    reply.outcome = RegistryOutcome::kBadAnswer;
    return false;
  }
  // The outcome is still kBadAnswer here; the caller has to set success itself.
  return true;
}

// Key=value answers: success when every key is there.
void JudgeKeys(RegistryReply& reply, const std::vector<std::string_view>& prefixes, bool spaceMode,
               std::initializer_list<const char*> keys) {
  if (!JudgeWord(reply, prefixes)) return;
  ParseKeyValueReply(reply.text, reply.values, spaceMode);
  // The parser files pieces without a key under "", such as the empty piece after the last line
  // end of "brk=b\n". They are no data of the answer.
  reply.values.erase("");
  reply.outcome = HasKeys(reply.values, keys) ? RegistryOutcome::kSuccess : RegistryOutcome::kBadAnswer;
  // A partial answer leaves no values behind, so a caller cannot pick up half an account.
  if (!reply.ok()) reply.values.clear();
}

const char* OutcomeName(RegistryOutcome outcome) {
  switch (outcome) {
    case RegistryOutcome::kSuccess: return "success";
    case RegistryOutcome::kRefused: return "refused";
    case RegistryOutcome::kNoAnswer: return "no answer";
    case RegistryOutcome::kBadAnswer: return "unreadable answer";
  }
  return "";
}

// Writes the outcome, status and error word, as in "refused (status 200, err-001)". The answer's
// text and values stay out of the log, since they can hold a password.
void LogOutcome(const char* op, const RegistryReply& reply) {
  WriteLog(LOG_EVENT, "NodeRegistry::%s(): %s (status %ld%s%s)", op, OutcomeName(reply.outcome), reply.status,
           reply.errorWord.empty() ? "" : ", ", reply.errorWord.c_str());
}

}  // namespace

std::string RegistryReply::Value(const std::string& key) const {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

std::string BuildRegistryForm(const std::vector<std::pair<std::string, std::string>>& fields,
                              std::string_view suffix) {
  std::string body;
  auto add = [&body](std::string_view name, std::string_view value) {
    if (!body.empty()) body += '&';
    body += name;
    body += '=';
    // The conversion comes before the encoding, so the percent signs carry CP932 bytes: "ノ" is 83
    // 6D and goes out as "%83m". Names are written as they are, so they must need no encoding.
    body += platform::FormEncode(Utf8ToAnsi(value).value_or(std::string(value)));
  };
  for (const auto& [name, value] : fields) add(name, value);
  if (!suffix.empty()) add("suffix", suffix);
  return body;
}

// Adds to the map without clearing it, so a key that is already there keeps its value, even one
// from before the call.
void ParseKeyValueReply(const std::string& reply, std::map<std::string, std::string>& values, bool spaceMode) {
  if (reply.empty()) return;
  const char separator = spaceMode ? ' ' : '\n';
  size_t start = 0;
  while (true) {
    size_t end = reply.find(separator, start);
    std::string piece = reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (spaceMode) {
      // Done after the split, so an encoded space does not end its item: "qnhost=my%20pc brk=x"
      // gives "my pc" and "x".
      for (size_t at = piece.find("%20"); at != std::string::npos; at = piece.find("%20", at + 1))
        piece.replace(at, 3, " ");
    }
    // The line end of an item list, or a CR before "\n", is not part of a value.
    while (!piece.empty() && (piece.back() == '\r' || (spaceMode && piece.back() == '\n'))) piece.pop_back();
    // The first "=" divides the piece, so "a=b=c" gives "a" the value "b=c"; "=x" has no key and
    // is filed under "".
    size_t eq = piece.find('=');
    if (eq != std::string::npos && eq > 0)
      values.emplace(piece.substr(0, eq), piece.substr(eq + 1));
    else
      values.emplace(std::string(), std::string());
    // Text that ends in a separator takes one more round with an empty piece, which adds the ""
    // key.
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

std::string RegistryErrorWord(const std::string& reply, const std::vector<std::string_view>& prefixes) {
  std::string_view text = TrimBlanks(reply);
  size_t end = text.find_first_of(" \t\r\n");
  std::string_view word = text.substr(0, end);
  // A first word with "=" is data, so "qnhost=jerry-pc" is never taken for an error.
  if (word.empty() || word.find('=') != std::string_view::npos) return "";
  for (std::string_view prefix : prefixes)
    if (word.substr(0, prefix.size()) == prefix) return std::string(word);
  return "";
}

// ApiBase appends a path that begins with "/", so slashes at the end of the address would double
// it.
NodeRegistryClient::NodeRegistryClient(std::string registry) : registry_(std::move(registry)) {
  while (!registry_.empty() && registry_.back() == '/') registry_.pop_back();
  options_.userAgent = "Corvane";
}

// Both addresses must parse, and the hosts are compared whole and without regard to case, so a
// longer name that merely begins with the registry's host does not match.
bool NodeRegistryClient::IsRegistryAddress(const std::string& address) const {
  if (address.find_first_of(" \t\r\n") != std::string::npos) return false;
  auto url = platform::ParseHttpUrl(address);
  auto base = platform::ParseHttpUrl(registry_);
  return url && base && url->scheme == "https" && !url->host.empty() &&
         platform::ToLowerAscii(url->host) == platform::ToLowerAscii(base->host);
}

RegistryReply NodeRegistryClient::NodeApiPost(const std::string& address, const std::string& body) {
  RegistryReply reply;
  platform::HttpTransfer request("POST", address, options_);
  request.AddHeader("Content-Type", "application/x-www-form-urlencoded");
  request.SetBody(body);
  std::string answer;
  platform::HttpError error = platform::HttpPerform(request, answer);
  // Copied before the error check, so a failed transfer also reports the status the request holds.
  reply.status = request.Reply().status;
  if (error != platform::HttpError::kNone) {
    WriteLog(LOG_EVENT, "NodeRegistry::NodeApiPost(): %s: %s", platform::HttpErrorName(error),
             request.ErrorText().c_str());
    reply.outcome = RegistryOutcome::kNoAnswer;
    return reply;
  }
  // The body of such an answer is not put into the reply, so an error page is never searched for
  // words or keys.
  if (reply.status != 200) {
    reply.outcome = RegistryOutcome::kNoAnswer;
    return reply;
  }
  // The registry writes CP932; valid UTF-8 of text CP932 cannot hold reads as such.
  reply.text = AnsiToUtf8(answer).value_or(answer);
  reply.outcome = RegistryOutcome::kBadAnswer;  // until the operation has read it
  return reply;
}

RegistryReply NodeRegistryClient::RequestAccountInfo(const std::string& mailAddress, const std::string& password,
                                                     std::string_view suffix) {
  RegistryReply reply = NodeApiPost(ApiBase() + "getegid.jsp",
                                    BuildRegistryForm({{"mail_addr", mailAddress}, {"password", password}}, suffix));
  // The prefix is "err" without a hyphen, so a bare "err" is a refusal here too, unlike in the
  // operations that pass "err-".
  JudgeKeys(reply, {"err"}, false, {"qnhost", "egid", "brk", "password"});
  LogOutcome("RequestAccountInfo", reply);
  return reply;
}

RegistryReply NodeRegistryClient::RequestSignupKeyMail(const std::string& mailAddress, const std::string& region,
                                                       const std::string& language, std::string_view suffix) {
  RegistryReply reply = NodeApiPost(
      ApiBase() + "mchk.jsp",
      BuildRegistryForm({{"mail_addr", mailAddress}, {"location", region}, {"lang", language}}, suffix));
  if (JudgeWord(reply, {"err-"})) {
    std::string address(TrimBlanks(reply.text));
    reply.outcome = IsRegistryAddress(address) ? RegistryOutcome::kSuccess : RegistryOutcome::kBadAnswer;
    // On success the trimmed address replaces the text, so it can be handed to ConfirmSignupKey
    // unchanged; a line end left on it would fail the blank check there.
    if (reply.ok()) reply.text = address;
  }
  LogOutcome("RequestSignupKeyMail", reply);
  return reply;
}

RegistryReply NodeRegistryClient::ConfirmSignupKey(const std::string& address, const std::string& mailAddress,
                                                   const std::string& password, const std::string& signupKey,
                                                   std::string_view suffix) {
  RegistryReply reply;
  // Checked again although RequestSignupKeyMail did so, because the address comes from the caller
  // and the form carries the password. The untouched reply already says kNoAnswer with status 0.
  if (!IsRegistryAddress(address)) {
    WriteLog(LOG_EVENT, "NodeRegistry::ConfirmSignupKey(): the confirmation address is not the registry's");
    return reply;
  }
  reply = NodeApiPost(address, BuildRegistryForm({{"mail_addr", mailAddress}, {"password", password},
                                                  {"mail_key", signupKey}},
                                                 suffix));
  // "session-expire" does not begin with "err-" and needs its own prefix; without it the answer
  // would count as kBadAnswer and lose its word.
  JudgeKeys(reply, {"err-", "session-expire"}, true, {"qnhost", "egid", "brk"});
  LogOutcome("ConfirmSignupKey", reply);
  return reply;
}

RegistryReply NodeRegistryClient::ChangeNodePassword(const std::string& mailAddress,
                                                     const std::string& currentPassword,
                                                     const std::string& newPassword, std::string_view suffix) {
  RegistryReply reply = NodeApiPost(
      ApiBase() + "chpass.jsp",
      BuildRegistryForm({{"mail_addr", mailAddress}, {"cur_pass", currentPassword}, {"new_pass", newPassword}},
                        suffix));
  // This answer has no keys to check, so passing JudgeWord is the whole test: "ok" succeeds, while
  // "err-001" or blanks do not.
  if (JudgeWord(reply, {"err-"})) reply.outcome = RegistryOutcome::kSuccess;
  LogOutcome("ChangeNodePassword", reply);
  return reply;
}

RegistryReply NodeRegistryClient::ChangeNodeName(const std::string& mailAddress, const std::string& password,
                                                 const std::string& nodeName, std::string_view suffix) {
  RegistryReply reply = NodeApiPost(
      ApiBase() + "chnode.jsp",
      BuildRegistryForm({{"mail_addr", mailAddress}, {"password", password}, {"qnhost", nodeName}}, suffix));
  // Judged like the password change; the name the registry stored is not read back.
  if (JudgeWord(reply, {"err-"})) reply.outcome = RegistryOutcome::kSuccess;
  LogOutcome("ChangeNodeName", reply);
  return reply;
}

RegistryReply NodeRegistryClient::ChangeNodeLocation(const std::string& mailAddress, const std::string& password,
                                                     const std::string& region, std::string_view suffix) {
  RegistryReply reply = NodeApiPost(
      ApiBase() + "chloc.jsp",
      BuildRegistryForm({{"mail_addr", mailAddress}, {"password", password}, {"location", region}}, suffix));
  // "brk" alone is required; a "location" line may be there as well and is kept among the values.
  JudgeKeys(reply, {"err-"}, false, {"brk"});
  LogOutcome("ChangeNodeLocation", reply);
  return reply;
}
