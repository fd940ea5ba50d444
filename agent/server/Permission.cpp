/*
 * Compares a login with the configured ID and password pairs, decides what it opens, and builds
 * the challenge text for a refusal. The functions work from their arguments alone, and the owner's
 * pair is tested first, so a share pair equal to it still counts as the owner.
 */
#include "agent/server/Permission.h"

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
  // From here on only guests are left, and they are let in on relay public connections alone.
  if (!relayPublic) return DisclosureLogin::kRefused;
  if (settings.sharePublic && CredentialsMatch(*credentials, settings.shareId, settings.sharePass)) {
    return DisclosureLogin::kGuest;
  }
  if (settings.limitDisclosure && CredentialsMatch(*credentials, settings.limitAuthId, settings.limitAuthPass)) {
    return DisclosureLogin::kGuest;
  }
  return DisclosureLogin::kRefused;
}
