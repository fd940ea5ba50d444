// The agent's client of the service's node registry: six operations, each one
// HTTPS POST of a form to a fixed path below the registry's base address
// ("<registry>/qn/qnode/api/"), answered with plain text: the wanted data as
// key=value items, or a short error word. Every call runs on the calling
// thread and blocks until the registry answers or the time-outs end it.
//
// Each answer is classified here, so callers never guess from substrings:
// success only for a 200 answer in the form the operation expects (with its
// keys), the registry's error word only where it stands at the head of the
// answer (a node called "jerry-pc" is no error), and everything else (no
// answer, another status, an empty or partial answer) a failure.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/ServiceEndpoints.h"
#include "platform/http/HttpClient.h"

// The registry's word of the agent's node kind (6), sent as "suffix".
inline constexpr std::string_view kAgentKindSuffix = "agent";

enum class RegistryOutcome {
  kSuccess,    // a 200 answer of the expected form
  kRefused,    // the registry answered with an error word (RegistryReply::errorWord)
  kNoAnswer,   // no connection, time-out, or a status other than 200
  kBadAnswer,  // a 200 answer that is empty, partial or of another form
};

struct RegistryReply {
  RegistryOutcome outcome = RegistryOutcome::kNoAnswer;
  long status = 0;        // the HTTP status; 0 without an answer
  std::string text;       // the answer's text (UTF-8); on success of the key-mail request the address
  std::string errorWord;  // kRefused: "err-003", "session-expire", ...
  std::map<std::string, std::string> values;  // kSuccess: the answer's key=value items

  bool ok() const { return outcome == RegistryOutcome::kSuccess; }
  // A value of the answer; "" when it is missing.
  std::string Value(const std::string& key) const;
};

class NodeRegistryClient {
 public:
  // `registry` is the registry's address without the API path
  // (ServiceEndpoints::registry, from $CORVANE_REGISTRY_URL).
  explicit NodeRegistryClient(std::string registry = CurrentServiceEndpoints().registry);

  // getegid.jsp: key=value lines with "qnhost", "egid", "brk" and "password"
  // ("proxy" and "location" may be missing); an "err..." word when refused.
  RegistryReply RequestAccountInfo(const std::string& mailAddress, const std::string& password,
                                   std::string_view suffix = kAgentKindSuffix);
  // mchk.jsp: the whole answer is the address of the key confirmation; only
  // an https address on the registry's own host is accepted.
  RegistryReply RequestSignupKeyMail(const std::string& mailAddress, const std::string& region,
                                     const std::string& language, std::string_view suffix = kAgentKindSuffix);
  // The confirmation address returned above: key=value items separated by
  // spaces ("qnhost", "egid", "brk"), or "err-10x" / "session-expire". An
  // address that is not https on the registry's host gets no request (and so
  // never the password): kNoAnswer.
  RegistryReply ConfirmSignupKey(const std::string& address, const std::string& mailAddress,
                                 const std::string& password, const std::string& signupKey,
                                 std::string_view suffix = kAgentKindSuffix);
  // chpass.jsp and chnode.jsp: any non-empty answer that is not an "err-" word.
  RegistryReply ChangeNodePassword(const std::string& mailAddress, const std::string& currentPassword,
                                   const std::string& newPassword, std::string_view suffix = kAgentKindSuffix);
  RegistryReply ChangeNodeName(const std::string& mailAddress, const std::string& password,
                               const std::string& nodeName, std::string_view suffix = kAgentKindSuffix);
  // chloc.jsp: key=value lines among them "brk".
  RegistryReply ChangeNodeLocation(const std::string& mailAddress, const std::string& password,
                                   const std::string& region, std::string_view suffix = kAgentKindSuffix);

  // One form post; the answer's status and text (outcome kNoAnswer when no
  // answer came, else left for the operation to decide).
  RegistryReply NodeApiPost(const std::string& address, const std::string& body);

  // True for an https address on the registry's host (any port).
  bool IsRegistryAddress(const std::string& address) const;
  // The base address the operations append their file names to.
  std::string ApiBase() const { return registry_ + "/qn/qnode/api/"; }

  // Time-outs and trust (the test CA); certificates are always checked.
  platform::HttpOptions& RequestOptions() { return options_; }

 private:
  std::string registry_;
  platform::HttpOptions options_;
};

// The form body of the fields, in order: name=value pairs joined by "&",
// each value in CP932 (text it cannot hold stays UTF-8) and form-encoded;
// a last pair "suffix" only when `suffix` is not empty.
std::string BuildRegistryForm(const std::vector<std::pair<std::string, std::string>>& fields,
                              std::string_view suffix);

// Splits an answer into key=value items at "\n" (line mode) or " " (space
// mode, where "%20" stands for a space). A piece whose "=" comes after its
// first character gives key and value; any other piece an empty key and
// value. The first value of a key is kept; a trailing carriage return (and
// in space mode the answer's line end) is not part of a value.
void ParseKeyValueReply(const std::string& reply, std::map<std::string, std::string>& values, bool spaceMode);

// The registry's error word at the head of an answer: its first word when
// that word holds no "=" and begins with one of the prefixes; "" otherwise.
std::string RegistryErrorWord(const std::string& reply, const std::vector<std::string_view>& prefixes);
