/*
 * Keeps the WebDAV locks in one table in memory and decides whether a request's conditions and
 * lock tokens let it go on. The table guards its list with a mutex and compares paths as texts
 * without final slashes. DavConditions parses the If header once, when it is made. Preconditions
 * then tests that header and the entity tag headers, and Locked compares the submitted tokens with
 * the locks around a path. Both return 0 to go on or an HTTP status to refuse.
 */
#include "agent/server/dav/DavLocks.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "agent/server/core/Element.h"
#include "agent/server/core/RequestPath.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/core/ServerUtils.h"
#include "agent/server/http/HttpRequest.h"
#include "agent/server/http/HttpResponse.h"

namespace {

// Granted time-outs: what a client asks for, between a minute and a day;
// "Infinite" and no header get an hour.
constexpr int64_t kDefaultTimeout = 3600;
constexpr int64_t kShortestTimeout = 60;
constexpr int64_t kLongestTimeout = 86400;

// Roots and queried paths need one form to compare as texts: "/a//" becomes "/a", while "/" stays.
std::string WithoutFinalSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The path is the folder or lies below it.
bool AtOrBelow(const std::string& path, const std::string& folder) {
  if (path == folder) return true;
  // "/" already ends with the slash that the test below expects behind the folder, so it needs its
  // own case.
  if (folder == "/") return true;
  // The character behind the prefix decides: "/data/ab" starts with "/data/a" but is not below it,
  // because "b" follows and not "/".
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// A lock of depth 0 reaches its root alone; an infinite one also reaches what lies below.
bool Reaches(const DavLock& lock, const std::string& path) {
  return path == lock.root || (lock.infinite && AtOrBelow(path, lock.root));
}

// Two locks share resources when either reaches the other's root.
bool Overlap(const DavLock& a, const DavLock& b) { return Reaches(a, b.root) || Reaches(b, a.root); }

}  // namespace

LockTable& LockTable::Global() {
  // Made on first use and shared by the whole process, so the locks end with it.
  static LockTable table;
  return table;
}

// The caller must hold mutex_. The steady clock keeps a change of the system time from shortening
// or stretching a lock.
void LockTable::DropExpired() {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(locks_, [now](const DavLock& lock) { return lock.expires <= now; });
}

// Looks upwards: finds locks on the path itself and infinite ones on folders above it. The result
// holds copies, which can be used after the mutex is released but may be out of date by then.
std::vector<DavLock> LockTable::Covering(const std::string& pathText) {
  const std::string path = WithoutFinalSlash(pathText);
  std::lock_guard<std::mutex> hold(mutex_);
  DropExpired();
  std::vector<DavLock> found;
  for (const DavLock& lock : locks_)
    if (Reaches(lock, path)) found.push_back(lock);
  return found;
}

// Looks downwards: finds locks whose root is the path or lies below it, whatever their depth.
std::vector<DavLock> LockTable::Within(const std::string& pathText) {
  const std::string path = WithoutFinalSlash(pathText);
  std::lock_guard<std::mutex> hold(mutex_);
  DropExpired();
  std::vector<DavLock> found;
  for (const DavLock& lock : locks_)
    if (AtOrBelow(lock.root, path)) found.push_back(lock);
  return found;
}

bool LockTable::Add(DavLock& lock) {
  lock.root = WithoutFinalSlash(lock.root);
  std::lock_guard<std::mutex> hold(mutex_);
  DropExpired();
  // The test and the insertion share one hold of the mutex, or two clients could both be granted
  // an exclusive lock. An infinite exclusive lock on "/a" refuses one on "/a/b"; with depth 0 on
  // "/a" the two do not overlap. Shared locks may overlap each other.
  for (const DavLock& held : locks_)
    if (Overlap(held, lock) && (held.exclusive || lock.exclusive)) return false;
  // Token and expiry are written to the caller's object before it is copied into the table, so
  // both describe the same lock.
  lock.token = NewLockToken();
  lock.expires = std::chrono::steady_clock::now() + std::chrono::seconds(lock.timeoutSeconds);
  locks_.push_back(lock);
  return true;
}

std::optional<DavLock> LockTable::Refresh(const std::string& token, const std::string& pathText,
                                          int64_t timeoutSeconds) {
  const std::string path = WithoutFinalSlash(pathText);
  std::lock_guard<std::mutex> hold(mutex_);
  DropExpired();
  for (DavLock& lock : locks_) {
    // The token alone is not enough: its lock must also reach the path of the request.
    if (lock.token != token || !Reaches(lock, path)) continue;
    lock.timeoutSeconds = timeoutSeconds;
    lock.expires = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    return lock;
  }
  return std::nullopt;
}

bool LockTable::Remove(const std::string& token, const std::string& pathText) {
  const std::string path = WithoutFinalSlash(pathText);
  std::lock_guard<std::mutex> hold(mutex_);
  DropExpired();
  auto it = std::find_if(locks_.begin(), locks_.end(),
                         [&](const DavLock& lock) { return lock.token == token && Reaches(lock, path); });
  if (it == locks_.end()) return false;
  locks_.erase(it);
  return true;
}

void LockTable::RemoveWithin(const std::string& pathText) {
  const std::string path = WithoutFinalSlash(pathText);
  std::lock_guard<std::mutex> hold(mutex_);
  // No token is asked for here. Locks on folders above the path stay, even those that reach it.
  std::erase_if(locks_, [&](const DavLock& lock) { return AtOrBelow(lock.root, path); });
}

bool LockTable::Empty() {
  std::lock_guard<std::mutex> hold(mutex_);
  // A table that holds nothing but expired locks counts as empty.
  DropExpired();
  return locks_.empty();
}

int64_t LockTable::GrantedTimeout(const std::string* header) {
  if (!header) return kDefaultTimeout;
  // "Second-600, Infinite": the first form the table can grant.
  for (const std::string& piece : SplitString(*header, ",")) {
    size_t start = piece.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    std::string_view form = std::string_view(piece).substr(start);
    if (form.starts_with("Second-")) {
      // A piece without digits converts to 0 and is passed over. A number too large saturates, and
      // the clamp below then cuts it to a day.
      int64_t seconds = std::strtoll(std::string(form.substr(7)).c_str(), nullptr, 10);
      // "Second-5" gives 60, "Second-600" gives 600 and "Second-999999" gives 86400.
      if (seconds > 0) return std::clamp(seconds, kShortestTimeout, kLongestTimeout);
    }
  }
  return kDefaultTimeout;
}

std::string NewLockToken() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    // A call may deliver fewer bytes than asked for, so the loop continues behind those it has.
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) {
      std::fputs("no secure random source\n", stderr);
      // Going on would format bytes that were never filled.
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  // Sets the version and variant bits of a random UUID: 0xAB in byte 6 becomes 0x4B, and byte 8
  // always starts with 8, 9, a or b in hex.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  char text[64];
  // The prefix of 16 characters, the 36 of the UUID and the closing zero take 53 of the 64 bytes.
  std::snprintf(text, sizeof text,
                "opaquelocktoken:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

// Turns the header into lists that are alternatives, each with conditions that must hold together.
// "</a> (<t1> [e1]) (Not <t2>)" gives two lists for "/a", the second with one negated condition.
// Text that breaks the form gives no value.
std::optional<std::vector<IfList>> ParseIfHeader(std::string_view text) {
  std::vector<IfList> lists;
  size_t at = 0;
  auto skip = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  };
  // The text up to the closing character, the opening one at `at`.
  auto enclosed = [&](char close) -> std::optional<std::string> {
    size_t end = text.find(close, at + 1);
    if (end == std::string_view::npos) return std::nullopt;
    std::string value(text.substr(at + 1, end - at - 1));
    // Moves behind the closing character; a missing one returns earlier and leaves `at` where it
    // was.
    at = end + 1;
    return value;
  };
  std::string resource;
  bool tagged = false;
  skip();
  if (at >= text.size()) return std::nullopt;
  while (at < text.size()) {
    if (text[at] == '<') {
      // A resource tag; the lists after it are for that resource.
      auto url = enclosed('>');
      if (!url) return std::nullopt;
      if (!lists.empty() && !tagged) return std::nullopt;  // untagged and tagged lists do not mix
      resource = *url;
      tagged = true;
      skip();
      if (at >= text.size() || text[at] != '(') return std::nullopt;
      continue;
    }
    if (text[at] != '(') return std::nullopt;
    // An empty resource marks an untagged list, so an empty tag "<>" cannot be told from none and
    // is refused.
    if (tagged && resource.empty()) return std::nullopt;
    ++at;
    IfList list;
    list.resource = resource;
    for (;;) {
      skip();
      if (at >= text.size()) return std::nullopt;
      if (text[at] == ')') {
        ++at;
        break;
      }
      IfCondition condition;
      // compare stops at the end of the text, so a short rest is merely unequal.
      if (text.compare(at, 3, "Not") == 0) {
        condition.negated = true;
        at += 3;
        skip();
        // The next test reads text[at], so a header that ends after "Not" must leave here.
        if (at >= text.size()) return std::nullopt;
      }
      if (text[at] == '<') {
        auto token = enclosed('>');
        if (!token) return std::nullopt;
        condition.value = *token;
      } else if (text[at] == '[') {
        auto tag = enclosed(']');
        if (!tag) return std::nullopt;
        condition.entityTag = true;
        condition.value = *tag;
      } else {
        return std::nullopt;
      }
      list.conditions.push_back(std::move(condition));
    }
    // ListHolds would find an empty list true, so "()" must not get through.
    if (list.conditions.empty()) return std::nullopt;
    lists.push_back(std::move(list));
    skip();
  }
  return lists;
}

// A missing file or an empty path gives an empty tag. Like the folder listing, this follows links
// and uses inode, size and modification time, so both give one file the same tag.
std::string EntityTagOfPath(const std::string& localPath) {
  struct stat st {};
  if (localPath.empty() || stat(localPath.c_str(), &st) != 0) return {};
  return EntityTag(static_cast<uint64_t>(st.st_ino), st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

DavConditions::DavConditions(const HttpRequest& request, const ServerContext& context)
    : request_(request), context_(context) {
  if (const std::string* header = request.Header("if")) {
    lists_ = ParseIfHeader(*header);
    // lists_ is empty both without a header and with a malformed one; this flag tells them apart.
    malformed_ = !lists_;
    if (lists_)
      for (const IfList& list : *lists_)
        for (const IfCondition& condition : list.conditions)
          if (!condition.entityTag) tokens_.push_back(condition.value);
  }
}

std::string DavConditions::LocalPathOf(const std::string& url) const {
  std::string path;
  // The query is cut off before decoding, so an encoded "?" stays part of the name. Any failure
  // here gives an empty path, for which no tag and no lock is found.
  if (!UrlDecodePath(url.substr(0, url.find('?')), path)) return {};
  RequestPath target;
  // A tagged resource is looked up in the map that fits the request, public or owner's.
  const DirectoryMap& map = request_.relayPublic ? context_.publicMap : context_.ownerMap;
  if (target.ParseDecoded(path) != 0 || target.HasDotDotSegment() || target.MapToLocal(map) != 0) return {};
  return target.localPath;
}

bool DavConditions::ListHolds(const IfList& list, const std::string& localPath) const {
  const std::string path = list.resource.empty() ? localPath : LocalPathOf(list.resource);
  // Tag and locks are fetched when a condition first needs them and then reused for the rest of
  // the list.
  std::optional<std::string> tag;
  std::optional<std::vector<DavLock>> locks;
  for (const IfCondition& condition : list.conditions) {
    bool holds;
    if (condition.entityTag) {
      if (!tag) tag = EntityTagOfPath(path);
      holds = !tag->empty() && EntityTagListMatches(condition.value, *tag, false);
    } else {
      if (!locks) locks = path.empty() ? std::vector<DavLock>() : LockTable::Global().Covering(path);
      holds = std::any_of(locks->begin(), locks->end(),
                          [&](const DavLock& lock) { return lock.token == condition.value; });
    }
    // A plain condition fails when it does not hold, a negated one when it does; both are the case
    // where the two flags are equal.
    if (holds == condition.negated) return false;
  }
  return true;
}

int DavConditions::Preconditions(const std::string& localPath) const {
  // Comes first because lists_ is empty for a malformed header, and the test at the end would let
  // it pass.
  if (malformed_) return 400;
  const std::string* ifMatch = request_.Header("if-match");
  const std::string* ifNoneMatch = request_.Header("if-none-match");
  if (ifMatch || ifNoneMatch) {
    const std::string tag = EntityTagOfPath(localPath);
    if (ifMatch && !EntityTagListMatches(*ifMatch, tag, false)) return 412;
    if (ifNoneMatch && EntityTagListMatches(*ifNoneMatch, tag, true)) return 412;
  }
  // One list that holds is enough, and without an If header nothing is tested.
  if (lists_ && !std::any_of(lists_->begin(), lists_->end(),
                             [&](const IfList& list) { return ListHolds(list, localPath); }))
    return 412;
  return 0;
}

int DavConditions::Locked(const std::string& localPathText, unsigned reach) const {
  if (localPathText.empty() || LockTable::Global().Empty()) return 0;
  const std::string localPath = WithoutFinalSlash(localPathText);
  auto submitted = [&](const DavLock& lock) {
    return std::find(tokens_.begin(), tokens_.end(), lock.token) != tokens_.end();
  };
  // Of the locks that reach one resource, one token is enough (shared locks
  // are held together).
  auto anySubmitted = [&](const std::vector<DavLock>& locks) {
    // A resource that no lock reaches needs no token.
    return locks.empty() || std::any_of(locks.begin(), locks.end(), submitted);
  };
  // The path itself is tested whatever `reach` says; its bits add the parent folder and the
  // members.
  if (!anySubmitted(LockTable::Global().Covering(localPath))) return 423;
  if (reach & kParent) {
    size_t slash = localPath.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      // A lock of depth 0 on the folder guards its list of members too.
      std::vector<DavLock> parent = LockTable::Global().Covering(localPath.substr(0, slash));
      if (!anySubmitted(parent)) return 423;
    }
  }
  if (reach & kMembers) {
    for (const DavLock& lock : LockTable::Global().Within(localPath)) {
      if (submitted(lock)) continue;
      // Another token for the same resource will do.
      std::vector<DavLock> same = LockTable::Global().Covering(lock.root);
      // With shared locks S1 and S2 on "/a/b", sending the token of S1 also satisfies the check
      // for S2.
      if (!std::any_of(same.begin(), same.end(), submitted)) return 423;
    }
  }
  return 0;
}

void AppendActiveLock(std::string& out, const DavLock& lock) {
  out += "<D:activelock><D:locktype><D:write/></D:locktype><D:lockscope>";
  out += lock.exclusive ? "<D:exclusive/>" : "<D:shared/>";
  out += "</D:lockscope><D:depth>";
  out += lock.infinite ? "infinity" : "0";
  out += "</D:depth>";
  if (!lock.owner.empty()) {
    out += "<D:owner>";
    // The owner goes in unescaped, so it must be stored as markup that is fit to stand inside this
    // element.
    out += lock.owner;
    out += "</D:owner>";
  }
  out += "<D:timeout>Second-" + std::to_string(lock.timeoutSeconds) + "</D:timeout><D:locktoken><D:href>";
  out += lock.token;
  out += "</D:href></D:locktoken><D:lockroot><D:href>";
  std::string href;
  // The stored href is plain text: it is encoded as a URL first, and the result is then escaped
  // for XML.
  UrlEncodeHref(lock.href, href);
  AppendXmlEscaped(out, href);
  out += "</D:href></D:lockroot></D:activelock>";
}
