/*
 * Decides whether a request may go on, and fills in the refusal when it may not. CheckPermission
 * tries the local owner, then a session, then the credentials, while CheckDisclosureLogin goes by
 * credentials alone. Both read the settings afresh, ask the process-wide GuessLimit before they
 * compare a password and report the outcome to it afterwards. A refusal is either a 401 with a
 * Basic challenge or a 429 with a waiting time.
 */
#include "agent/server/access/Permission.h"

#include <chrono>

#include "agent/server/access/GuessLimit.h"
#include "agent/server/access/Session.h"
#include "agent/server/core/Element.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/core/ServerUtils.h"
#include "agent/server/http/HttpRequest.h"
#include "agent/server/http/HttpResponse.h"

uint32_t GrantedMask(const std::optional<Credentials>& credentials, const AccessSettings& settings) {
  if (!credentials) return 0;
  if (CredentialsMatch(*credentials, settings.account, settings.password)) return kMaskOwner;
  // The share pair opens nothing while sharing is off, even when it is right.
  if (settings.sharePublic && CredentialsMatch(*credentials, settings.shareId, settings.sharePass)) {
    return kMaskShare;
  }
  return 0;
}

const char* ChallengeRealm(const AccessSettings& settings, bool relayPublic) {
  return settings.sharePublic && relayPublic ? kRealmShare : kRealmOwner;
}

std::string BasicChallenge(const char* realm) { return std::string("Basic realm=\"") + realm + "\""; }

DisclosureLogin MatchDisclosureLogin(const std::optional<Credentials>& credentials,
                                     const AccessSettings& settings, bool relayPublic) {
  if (!credentials) return DisclosureLogin::kRefused;
  if (CredentialsMatch(*credentials, settings.account, settings.password)) return DisclosureLogin::kOwner;
  // Elsewhere than on relay public connections only the owner's pair can pass, so neither guest
  // pair is looked at.
  if (!relayPublic) return DisclosureLogin::kRefused;
  if (settings.sharePublic && CredentialsMatch(*credentials, settings.shareId, settings.sharePass)) {
    return DisclosureLogin::kGuest;
  }
  if (settings.limitDisclosure &&
      CredentialsMatch(*credentials, settings.limitAuthId, settings.limitAuthPass)) {
    return DisclosureLogin::kGuest;
  }
  return DisclosureLogin::kRefused;
}

AccessSettings AccessSettingsFrom(const ServerContext& context) {
  AccessSettings settings;
  settings.account = context.account;
  settings.password = context.password;
  // A switch is on only at exactly 1; a missing setting reads as 0 and leaves it off.
  settings.sharePublic = context.IntConfig("SharePublic") == 1;
  settings.shareId = context.Config("ShareID");
  settings.sharePass = context.Config("SharePass");
  settings.limitDisclosure = context.IntConfig("LimitDisclosure") == 1;
  settings.limitAuthId = context.Config("LimitAuthID");
  settings.limitAuthPass = context.Config("LimitAuthPass");
  return settings;
}

int GetIntSetting(const ServerContext& context, const std::string& key) { return context.IntConfig(key); }

std::string SignInNeededPage(const std::string& nodeName, const std::string& language) {
  struct Texts {
    const char* lang;
    const char* title;
    const char* text;
    const char* link;
  };
  static constexpr Texts kTexts[] = {
      {"en", "Sign-in needed", "This address needs the owner's account and password, or a share ID.",
       "Sign in"},
      {"ja", "ログインが必要です", "このアドレスにはアカウントとパスワード、または共有IDが必要です。",
       "ログイン"},
      {"zh", "需要登录", "此地址需要帐户和密码，或共享ID。", "登录"},
  };
  // English is the fallback for a language that is not in the table.
  const Texts* t = &kTexts[0];
  for (const Texts& each : kTexts)
    if (language == each.lang) t = &each;
  // The node name is needed in two forms: URL-encoded in the links, where "pc1" gives
  // "/pc1/.auth/login.html", and XML-escaped in the visible heading.
  std::string base = "/";
  UrlEncodeAppend(nodeName, base);
  base += "/.auth/";
  std::string node;
  AppendXmlEscaped(node, nodeName);
  return std::string("<!DOCTYPE html>\n<html lang=\"") + t->lang +
         "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
         "initial-scale=1\">"
         "<title>" +
         t->title + " - Corvane</title><link rel=\"stylesheet\" href=\"" + base +
         "main.css\"></head>\n<body class=\"login\"><main class=\"card\"><h1><span "
         "class=\"brand\">Corvane</span> "
         "<span class=\"node\">" +
         node + "</span></h1><p class=\"intro\">" + t->title + ". " + t->text +
         "</p><a id=\"signInLink\" class=\"signin\" href=\"" + base + "login.html\">" + t->link +
         "</a></main></body></html>\n";
}

namespace {

// A browser that gets the challenge shows its own password dialog; the
// page in the body is what it shows when that dialog is cancelled.
bool IsBrowserPageRequest(const HttpRequest& request) {
  const std::string* accept = request.Header("accept");
  return (request.methodType == HTTP_GET || request.methodType == HTTP_POST) && accept &&
         accept->find("text/html") != std::string::npos;
}

// Returns 1 so that callers can pass the result straight on as their own. Only requests that
// accept HTML get the page; other clients get the status and the challenge without it.
int Refuse(const ServerContext& context, const HttpRequest& request, HttpResponse& response,
           const AccessSettings& settings) {
  response.SetHeader("WWW-Authenticate", BasicChallenge(ChallengeRealm(settings, request.relayPublic)));
  response.status = 401;
  if (IsBrowserPageRequest(request)) {
    response.SetBody(SignInNeededPage(context.nodeName, context.Config("lang")));
    response.SetContentType("text/html");
    response.SetCharset("utf-8");
  }
  return 1;
}

}  // namespace

int RefuseTooManyGuesses(const HttpRequest& request, HttpResponse& response) {
  // A request whose peer is not known (built inside the program) is not
  // limited: every connection has an address.
  if (request.peerAddress.empty()) return 0;
  // A wait of 0 means the address is free to try, and the response is then left untouched.
  int wait = GuessLimit::Global().SecondsToWait(request.peerAddress);
  if (wait == 0) return 0;
  response.status = 429;
  response.SetHeader("Retry-After", std::to_string(wait));
  return 1;
}

// Call this once for each password that was really compared. A right one wipes the address's
// record, and a wrong one may start or lengthen its wait.
void NotePasswordGuess(const HttpRequest& request, bool right) {
  if (request.peerAddress.empty()) return;
  if (right)
    GuessLimit::Global().Succeeded(request.peerAddress);
  else
    GuessLimit::Global().Failed(request.peerAddress);
}

int CheckPermission(const ServerContext& context, const HttpRequest& request, uint32_t mask,
                    HttpResponse& response) {
  if (request.LoopbackOwner()) return 0;
  if (!request.sessionId.empty()) {
    auto session = FindSession(request.sessionId);
    // An owner session passes whatever mask is asked for. An unknown session, or one without this
    // flag, is not refused here but falls through to the credentials.
    if (session && (session->PermissionFlags() & 1)) return 0;
  }
  AccessSettings settings = AccessSettingsFrom(context);
  if (request.credentials) {
    // Comes before the comparison, so a shut-out address learns nothing about its password, and
    // returns at once so that Refuse does not replace the 429 with a 401.
    if (RefuseTooManyGuesses(request, response)) return 1;
    // Credentials that open nothing are a guess; those of the share that
    // lack a right asked for are not.
    uint32_t granted = GrantedMask(request.credentials, settings);
    // Takes any granted right as a correct password. The share's 0x204 asked for kMaskPropfind,
    // 0x201, has only 0x200 in common with it: the request is refused, yet no failure is counted.
    NotePasswordGuess(request, granted != 0);
    if (MaskAllows(granted, mask)) return 0;
  }
  return Refuse(context, request, response, settings);
}

// Both limits belong to objects shared by the whole process, so the latest call holds for
// everything running in it.
void ApplyAccessLimits(const ServerContext& context) {
  SessionMap::Global().SetMaxLifetime(context.IntConfig("SessionLifetime"));
  GuessLimit::Global().SetBaseDelay(std::chrono::milliseconds(context.IntConfig("GuessDelayMs")));
}

bool HasOwnerRights(const ServerContext& context, const HttpRequest& request) {
  // The refusal is written to a response that is thrown away, but a password in the request still
  // counts towards the guess limit.
  HttpResponse scratch;
  return CheckPermission(context, request, kMaskOwner, scratch) == 0;
}

int CheckDisclosureLogin(const ServerContext& context, const HttpRequest& request, HttpResponse& response,
                         bool* owner) {
  AccessSettings settings = AccessSettingsFrom(context);
  if (request.credentials && RefuseTooManyGuesses(request, response)) return 1;
  DisclosureLogin login = MatchDisclosureLogin(request.credentials, settings, request.relayPublic);
  // A request without credentials is refused too, but it tried no password and so is not counted.
  if (request.credentials) NotePasswordGuess(request, login != DisclosureLogin::kRefused);
  if (login == DisclosureLogin::kRefused) return Refuse(context, request, response, settings);
  // Written only on success; after a refusal the caller's variable keeps its old value.
  if (owner) *owner = login == DisclosureLogin::kOwner;
  return 0;
}

bool RefusedWithHeaders(const ServerContext& context, const HttpRequest& request, uint32_t mask,
                        HttpResponse& response) {
  if (CheckPermission(context, request, mask, response) == 0) return false;
  // Added only after a refusal, so a request that passes leaves the response to its handler.
  response.SetStandardHeaders();
  return true;
}
