#include "agent/server/access/Permission.h"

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

int CheckPermission(const ServerContext& context, const HttpRequest& request, uint32_t mask,
                    HttpResponse& response) {
  if (request.loopback) return 0;
  if (!request.sessionId.empty()) {
    auto session = FindSession(request.sessionId);
    if (session && (session->PermissionFlags() & 1)) return 0;
  }
  AccessSettings settings = AccessSettingsFrom(context);
  if (MaskAllows(GrantedMask(request.credentials, settings), mask)) return 0;
  return Refuse(response, settings, request.relayPublic);
}

bool HasOwnerRights(const ServerContext& context, const HttpRequest& request) {
  HttpResponse scratch;
  return CheckPermission(context, request, kMaskOwner, scratch) == 0;
}

int CheckDisclosureLogin(const ServerContext& context, const HttpRequest& request, HttpResponse& response,
                         bool* owner) {
  AccessSettings settings = AccessSettingsFrom(context);
  DisclosureLogin login = MatchDisclosureLogin(request.credentials, settings, request.relayPublic);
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
