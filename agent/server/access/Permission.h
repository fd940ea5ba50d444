// Permission masks, the realms of the Basic challenge, and the checks every
// protected handler and the social-network login call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/server/http/Credentials.h"

// Rights granted by the owner's credentials or an owner session, and by the
// shared access ID; and the masks the handlers require.
inline constexpr uint32_t kMaskOwner = 0xF17;
inline constexpr uint32_t kMaskShare = 0x204;
inline constexpr uint32_t kMaskPropfind = 0x201;
inline constexpr uint32_t kMaskUpload = 0x810;
inline constexpr uint32_t kMaskSearch = 0x401;

inline constexpr char kRealmShare[] = "Enter Access ID and Pass";
inline constexpr char kRealmOwner[] = "Enter Your email and Pass";

// What the checks read from the server's settings.
struct AccessSettings {
  std::string account;
  std::string password;
  bool sharePublic = false;
  std::string shareId;
  std::string sharePass;
  bool limitDisclosure = false;
  std::string limitAuthId;
  std::string limitAuthPass;
};

// The mask that credentials are granted (0 for none or unknown ones).
uint32_t GrantedMask(const std::optional<Credentials>& credentials, const AccessSettings& settings);
// True when every bit of the required mask is granted.
inline bool MaskAllows(uint32_t granted, uint32_t required) { return (granted & required) == required; }
// The realm a refusal names: the share's on relay public connections while
// the share is public, the owner's otherwise.
const char* ChallengeRealm(const AccessSettings& settings, bool relayPublic);
// The value of "WWW-Authenticate" for that realm.
std::string BasicChallenge(const char* realm);
// The short page a refused browser gets beside the challenge: it says that
// a sign-in is needed and links to the node's sign-in page (in the agent's
// language: "en", "ja" or "zh").
std::string SignInNeededPage(const std::string& nodeName, const std::string& language);

enum class DisclosureLogin { kRefused, kOwner, kGuest };
// The social-network login: the owner anywhere; the shared ID (while public)
// and the limited-disclosure ID (while enabled) on relay public connections.
DisclosureLogin MatchDisclosureLogin(const std::optional<Credentials>& credentials,
                                     const AccessSettings& settings, bool relayPublic);

class ServerContext;
struct HttpRequest;
class HttpResponse;

// The access settings of a server run.
AccessSettings AccessSettingsFrom(const ServerContext& context);
// An integer setting of the server run; 0 when missing or not a number.
int GetIntSetting(const ServerContext& context, const std::string& key);

// 0 when the request may go on: it came from the agent's own user on this
// machine (HttpRequest::LoopbackOwner), names a live owner session, or its
// credentials are granted every bit of the mask. 1 when refused: the response
// then has status 401 and a Basic challenge (or 429 with "Retry-After" while
// the peer's address is shut out for its wrong passwords, see GuessLimit),
// and the caller sends the head and stops.
int CheckPermission(const ServerContext& context, const HttpRequest& request, uint32_t mask,
                    HttpResponse& response);
// True when the request has the owner's rights: CheckPermission would pass
// it for the owner's mask. Everyone else (guests, the shared access ID,
// visitors of the public relay port, ticket holders) reaches only what lies
// within the folder a request named, links followed.
bool HasOwnerRights(const ServerContext& context, const HttpRequest& request);
// The social-network login (credentials only, no loopback or session
// shortcut); the same contract. On success `owner` tells whether it was the
// owner's credentials that passed.
int CheckDisclosureLogin(const ServerContext& context, const HttpRequest& request, HttpResponse& response,
                         bool* owner = nullptr);
// 1, with status 429 and "Retry-After" in the response, while the request's
// address may not try a password; 0 otherwise.
int RefuseTooManyGuesses(const HttpRequest& request, HttpResponse& response);
// Counts a password the request's address tried: a wrong one towards its
// limit, the right one forgets its failures.
void NotePasswordGuess(const HttpRequest& request, bool right);
// The limits of the settings of a run: the absolute lifetime of sessions
// ("SessionLifetime", seconds) and the first wait after the free wrong
// passwords ("GuessDelayMs"); 0 or missing keeps the defaults.
void ApplyAccessLimits(const ServerContext& context);
// CheckPermission; on refusal the standard headers are added to its 401
// answer. True when refused.
bool RefusedWithHeaders(const ServerContext& context, const HttpRequest& request, uint32_t mask,
                        HttpResponse& response);
