/*
 * Talks to the registry and the push service over HTTP: it fetches the connection data for one
 * kind of node, lists an account's nodes, reads where an address redirects to, and sends a push
 * request for a node. The three form calls encode their fields, send them through Post() and let
 * FailureOf() turn a transport error or a bad status into the return value; GetVnRedirect() makes
 * its own HEAD request. Success is 200, not 0. -1 means a transport failure, a bad argument or an
 * unusable reply, and the form calls pass on other HTTP statuses as they are.
 */
#include "shell/storage/service-api/CorvaneApi.h"

#include <cstdlib>
#include <map>

#include "common/Utils.h"
#include "platform/text/Text.h"
#include "shell/storage/log/LogFormat.h"
#include "shell/storage/log/SessionLog.h"

namespace {

// The registry's word of each node kind (index = kind). The registry also
// lists entries under "web" and "mail", which name no kind of node; like
// unknown words they are passed over.
const char* const kKindSuffixes[] = {nullptr, "pc", "mac", "nas", "tv", "phone", "agent", "tablet", "router", "disk"};

void LogExchangeError(const char* op, platform::HttpError error, const std::string& text) {
  LogText(SL_ERROR, FormatText("CCorvaneApi::%s() failed with error: \"%08lx\", with msg: \"%s\", with src: \"%s\", "
                               "with desc: \"%s\"",
                               op, static_cast<unsigned long>(error), platform::HttpErrorName(error), "HttpTransfer",
                               text.c_str()));
}

void LogStatus(const char* op, const char* object, long status) {
  LogText(SL_ERROR,
          FormatText("CCorvaneApi::%s(): %s::send() failed with status: \"%ld\"", op, object, status));
}

// Lines are cut at the line feed, so a reply with CR LF endings leaves a CR that would otherwise
// become part of the last value, such as a host name.
std::string WithoutCarriageReturn(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// key=value lines; the first of a key counts.
std::map<std::string, std::string> ReadKeyValueLines(const std::string& text) {
  std::map<std::string, std::string> values;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = WithoutCarriageReturn(text.substr(start, end == std::string::npos ? end : end - start));
    size_t eq = line.find('=');
    // Only the first "=" splits: "proxy=a=b" gives "a=b". An empty value is kept, so "brk=" counts
    // as present, and emplace() ignores a repeated key. A line without "=" or starting with it is
    // skipped.
    if (eq != std::string::npos && eq > 0) values.emplace(line.substr(0, eq), line.substr(eq + 1));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return values;
}

// The reply as the log may show it: every "password" line left out.
std::string WithoutPasswordLines(const std::string& text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The + 1 keeps the line feed with its line, so the remaining lines are logged unchanged.
    std::string line = text.substr(start, end == std::string::npos ? end : end - start + 1);
    if (line.rfind("password=", 0) != 0) out += line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string FormEncode(std::string_view value) { return platform::FormEncode(value); }

// Null for a kind outside the table. kDiskNodeKind is the upper bound here and in KindOfSuffix(),
// so it must stay the index of the last entry.
const char* CCorvaneApi::KindSuffix(int nodeKind) {
  return nodeKind >= 1 && nodeKind <= kDiskNodeKind ? kKindSuffixes[nodeKind] : nullptr;
}

int CCorvaneApi::KindOfSuffix(std::string_view suffix) {
  // Starts at 1 because entry 0 is null and cannot be compared with a string view. The result 0
  // means that the word names no kind.
  for (int kind = 1; kind <= kDiskNodeKind; ++kind)
    if (suffix == kKindSuffixes[kind]) return kind;
  return 0;
}

CCorvaneApi::CCorvaneApi(ServiceEndpoints endpoints) : endpoints_(std::move(endpoints)) {}

// The outcome of the last attempt made by Post(). The status tells something only when error is
// kNone.
struct CCorvaneApi::Exchange {
  platform::HttpError error = platform::HttpError::kNone;
  std::string errorText;
  long status = 0;
  std::string body;
};

// 0 when the form post was answered 200; else the operation's result, logged.
int CCorvaneApi::FailureOf(const char* op, const Exchange& x) {
  // Tested before the status, because without an answer there is no status to judge.
  if (x.error != platform::HttpError::kNone) {
    LogExchangeError(op, x.error, x.errorText);
    return -1;
  }
  if (x.status != 200) {
    LogStatus(op, "IServerXMLHTTPRequestPtr", x.status);
    return static_cast<int>(x.status);
  }
  return 0;
}

CCorvaneApi::Exchange CCorvaneApi::Post(const std::string& url, const std::string& body,
                                        const std::string& mailAddress, const std::string& password) {
  // At most two attempts are made, and the caller sees only the last one. A wrong password
  // therefore ends as the 401 of the second attempt, which FailureOf() returns as 401.
  Exchange x;
  // The account's credentials go out only when the server asks for them.
  for (bool withCredentials : {false, true}) {
    // A fresh copy for each attempt, so the credentials do not stay in options_ for later
    // requests.
    platform::HttpOptions options = options_;
    if (withCredentials) options.basicCredentials = {{mailAddress, password}};
    platform::HttpTransfer request("POST", url, options);
    request.AddHeader("Content-Type", "application/x-www-form-urlencoded");
    request.AddHeader("Content-Length", std::to_string(body.size()));
    request.SetBody(body);
    // Nothing of the first attempt's 401 page may remain in the text the caller parses.
    x.body.clear();
    x.error = platform::HttpPerform(request, x.body);
    x.errorText = request.ErrorText();
    x.status = request.Reply().status;
    auto challenge = request.Reply().Header("WWW-Authenticate");
    // Goes round again only after a 401 whose challenge begins with "basic" in any letter case, as
    // in "Basic realm=...". A transport error or another scheme ends the loop at once.
    if (withCredentials || x.error != platform::HttpError::kNone || x.status != 401 || !challenge ||
        platform::ToLowerAscii(challenge->substr(0, 5)) != "basic")
      break;
  }
  return x;
}

int CCorvaneApi::GetVnAccount(int nodeKind, const std::string& mailAddress, const std::string& password,
                              std::string* egid, std::string* qnhost, std::string* relayPassword, std::string* brk,
                              std::string* proxy) {
  LogText(SL_INFO, "CCorvaneApi::GetVnAccount() invoked...");
  // The kind is checked before anything is sent.
  const char* suffix = KindSuffix(nodeKind);
  if (!suffix) {
    LogText(SL_ERROR, FormatText("CCorvaneApi::GetVnAccount(): invalid device type: \"%d\"", nodeKind));
    return -1;
  }
  Exchange x = Post(endpoints_.registry + "/qn/qnode/api/getegid.jsp",
                    "mail_addr=" + FormEncode(mailAddress) + "&password=" + FormEncode(password) +
                        "&suffix=" + FormEncode(suffix),
                    mailAddress, password);
  if (int failure = FailureOf("GetVnAccount", x)) return failure;
  LogText(SL_DEBUG, FormatText("CCorvaneApi::GetVnAccount(): IXMLHttpRequest::GetresponseText() "
                               "returned:\n**********\n%s\n**********",
                               WithoutPasswordLines(x.body).c_str()));
  // Read by key: the order of the lines and keys the shell does not use
  // ("location", "redirect") do not matter.
  auto values = ReadKeyValueLines(x.body);
  // All five keys must be there before an output is written, so a failure leaves the caller's
  // strings as they were. An empty value passes.
  for (const char* key : {"egid", "password", "qnhost", "brk", "proxy"}) {
    if (!values.count(key)) {
      LogText(SL_ERROR, "CCorvaneApi::GetVnAccount(): sscanf() failed!");
      return -1;
    }
  }
  // A null pointer means that the caller does not want that value. The reply's "password" goes to
  // relayPassword and is not the account password sent in the request.
  if (egid) *egid = values["egid"];
  if (relayPassword) *relayPassword = values["password"];
  if (qnhost) *qnhost = values["qnhost"];
  if (brk) *brk = values["brk"];
  if (proxy) *proxy = values["proxy"];
  return 200;
}

int CCorvaneApi::GetVnAccounts(const std::string& mailAddress, std::vector<std::unique_ptr<CNodeItem>>& nodes,
                               const std::string& password) {
  LogText(SL_INFO, "CCorvaneApi::GetVnAccounts() invoked...");
  // Cleared before the request, so after a failure the caller holds an empty list and no stale
  // nodes.
  nodes.clear();
  Exchange x = Post(endpoints_.registry + "/qn/qnode/api/getnode2.jsp",
                    "mail_addr=" + FormEncode(mailAddress) + "&password=" + FormEncode(password), mailAddress,
                    password);
  if (int failure = FailureOf("GetVnAccounts", x)) return failure;
  LogText(SL_DEBUG, FormatText("CCorvaneApi::GetVnAccounts(): IXMLHttpRequest::GetresponseText() "
                               "returned:\n**********\n%s\n**********",
                               x.body.c_str()));
  // One node per line ended by a line feed; text after the last one may be
  // a cut-off line and is not used. Fields are split at commas only, so
  // names may hold spaces; a comma inside a field comes as "%2C".
  size_t start = 0;
  // Only text followed by a line feed is taken: "a\nb" yields just "a".
  for (size_t end; (end = x.body.find('\n', start)) != std::string::npos; start = end + 1) {
    std::vector<std::string> f;
    Utils::ParseCSV(WithoutCarriageReturn(x.body.substr(start, end - start)), f);
    // Further fields are tolerated; a shorter line is skipped without failing the call.
    if (f.size() < 5) continue;
    int kind = KindOfSuffix(f[2]);
    // Kind 2 has a word in the table but is left out of this list, along with words that name no
    // kind.
    if (kind == 0 || kind == 2) continue;
    // Text that is not a number reads as 0, which means no password is stored.
    bool withPassword = std::strtol(f[4].c_str(), nullptr, 10) != 0;
    nodes.push_back(std::make_unique<CNodeItem>(1, f[3], kind == kDiskNodeKind ? std::string() : f[0], f[1],
                                                withPassword ? password : std::string(), "/",
                                                kind == kDiskNodeKind ? f[1] : f[0], kind, 0, 0));
  }
  return 200;
}

int CCorvaneApi::GetVnRedirect(const std::string& url, std::string& redirect) {
  LogText(SL_INFO, FormatText("CCorvaneApi::GetVnRedirect() with arg: \"%s\" invoked...", url.c_str()));
  platform::HttpTransfer request("HEAD", url, options_);
  request.AddHeader("Content-Type", "text/plain");
  std::string body;
  platform::HttpError error = platform::HttpPerform(request, body);
  if (error != platform::HttpError::kNone) {
    LogExchangeError("GetVnRedirect", error, request.ErrorText());
    return -1;
  }
  // The redirect itself is the wanted answer, so even a 200 is a failure. Unlike the form calls,
  // this one returns -1 and not the status.
  if (request.Reply().status != 301) {
    LogStatus("GetVnRedirect", "IWinHttpRequest", request.Reply().status);
    return -1;
  }
  std::string location = request.Reply().Header("Location").value_or("");
  LogText(SL_DEBUG, FormatText("CCorvaneApi::GetVnRedirect(): IWinHttpRequest::GetResponseHeader() "
                               "returned:\n**********\n%s\n**********",
                               location.c_str()));
  auto parts = platform::ParseHttpUrl(location);
  if (!parts) {
    LogText(SL_ERROR, "CCorvaneApi::GetVnRedirect(): AfxParseURL() failed!");
    return -1;
  }
  std::string text = (parts->scheme == "https" ? "https://" : "http://") + parts->host;
  if (parts->port != 0 && parts->port != 80) text += ":" + std::to_string(parts->port);
  // The caller's string is set only here, cut to 259 characters; the failing paths above leave it
  // alone.
  redirect = text.substr(0, 259);
  return 200;
}

int CCorvaneApi::NotifyCorvane(const std::string& mailAddress, const std::string& nodeName,
                               const std::string& password) {
  LogText(SL_INFO, "CCorvaneApi::NotifyCorvane() invoked...");
  Exchange x = Post(endpoints_.push + "/cgi-bin/corvane/apnsapi.cgi",
                    "mail_addr=" + FormEncode(mailAddress) + "&password=" + FormEncode(password) +
                        "&node=" + FormEncode(nodeName),
                    mailAddress, password);
  // The reply's text is not read; a status of 200 alone counts as success.
  if (int failure = FailureOf("NotifyCorvane", x)) return failure;
  return 200;
}
