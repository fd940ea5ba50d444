#include "agent/server/access/Permission.h"

#include <chrono>

#include "agent/server/access/GuessLimit.h"
#include "agent/server/access/Session.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/http/HttpRequest.h"
#include "agent/server/http/HttpResponse.h"

uint32_t GrantedMask(const std::optional<Credentials>& credentials, const AccessSettings& settings) {
  if (!credentials) return 0;
  if (CredentialsMatch(*credentials, settings.account, settings.password)) return kMaskOwner;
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
  if (!relayPublic) return DisclosureLogin::kRefused;
  if (settings.sharePublic && CredentialsMatch(*credentials, settings.shareId, settings.sharePass)) {
    return DisclosureLogin::kGuest;
  }
  if (settings.limitDisclosure && CredentialsMatch(*credentials, settings.limitAuthId, settings.limitAuthPass)) {
    return DisclosureLogin::kGuest;
  }
  return DisclosureLogin::kRefused;
}

AccessSettings AccessSettingsFrom(const ServerContext& context) {
  AccessSettings settings;
  settings.account = context.account;
  settings.password = context.password;
  settings.sharePublic = context.IntConfig("SharePublic") == 1;
  settings.shareId = context.Config("ShareID");
  settings.sharePass = context.Config("SharePass");
  settings.limitDisclosure = context.IntConfig("LimitDisclosure") == 1;
  settings.limitAuthId = context.Config("LimitAuthID");
  settings.limitAuthPass = context.Config("LimitAuthPass");
  return settings;
}

int GetIntSetting(const ServerContext& context, const std::string& key) { return context.IntConfig(key); }

namespace {

int Refuse(HttpResponse& response, const AccessSettings& settings, bool relayPublic) {
  response.SetHeader("WWW-Authenticate", BasicChallenge(ChallengeRealm(settings, relayPublic)));
  response.status = 401;
  return 1;
}

}  // namespace

int RefuseTooManyGuesses(const HttpRequest& request, HttpResponse& response) {
  // A request whose peer is not known (built inside the program) is not
  // limited: every connection has an address.
  if (request.peerAddress.empty()) return 0;
  int wait = GuessLimit::Global().SecondsToWait(request.peerAddress);
  if (wait == 0) return 0;
  response.status = 429;
  response.SetHeader("Retry-After", std::to_string(wait));
  return 1;
}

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
    if (session && (session->PermissionFlags() & 1)) return 0;
  }
  AccessSettings settings = AccessSettingsFrom(context);
  if (request.credentials) {
    if (RefuseTooManyGuesses(request, response)) return 1;
    // Credentials that open nothing are a guess; those of the share that
    // lack a right asked for are not.
    uint32_t granted = GrantedMask(request.credentials, settings);
    NotePasswordGuess(request, granted != 0);
    if (MaskAllows(granted, mask)) return 0;
  }
  return Refuse(response, settings, request.relayPublic);
}

void ApplyAccessLimits(const ServerContext& context) {
  SessionMap::Global().SetMaxLifetime(context.IntConfig("SessionLifetime"));
  GuessLimit::Global().SetBaseDelay(std::chrono::milliseconds(context.IntConfig("GuessDelayMs")));
}

bool HasOwnerRights(const ServerContext& context, const HttpRequest& request) {
  HttpResponse scratch;
  return CheckPermission(context, request, kMaskOwner, scratch) == 0;
}

int CheckDisclosureLogin(const ServerContext& context, const HttpRequest& request, HttpResponse& response,
                         bool* owner) {
  AccessSettings settings = AccessSettingsFrom(context);
  if (request.credentials && RefuseTooManyGuesses(request, response)) return 1;
  DisclosureLogin login = MatchDisclosureLogin(request.credentials, settings, request.relayPublic);
  if (request.credentials) NotePasswordGuess(request, login != DisclosureLogin::kRefused);
  if (login == DisclosureLogin::kRefused) return Refuse(response, settings, request.relayPublic);
  if (owner) *owner = login == DisclosureLogin::kOwner;
  return 0;
}

bool RefusedWithHeaders(const ServerContext& context, const HttpRequest& request, uint32_t mask,
                        HttpResponse& response) {
  if (CheckPermission(context, request, mask, response) == 0) return false;
  response.SetStandardHeaders();
  return true;
}
