// WebDAV write locks, kept in memory for the run of the server: the lock
// table that LOCK and UNLOCK fill, the "If" header that carries lock tokens
// and entity tags, and the checks every changing method makes before it
// touches a file (preconditions, then locks held by others).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct HttpRequest;
class ServerContext;

struct DavLock {
  std::string token;  // "opaquelocktoken:" and a UUID
  std::string root;   // the local path the lock was taken on, without a final "/"
  std::string href;   // the request path of that resource, for lockroot
  bool exclusive = true;
  bool infinite = true;  // depth infinity (a folder's members too), else depth 0
  std::string owner;     // the XML content of the owner element as the client sent it
  int64_t timeoutSeconds = 0;
  std::chrono::steady_clock::time_point expires;
};

// The process-wide lock table. Every operation first drops locks whose time
// ran out. Thread safe.
class LockTable {
 public:
  static LockTable& Global();

  // The locks that reach the path: taken on it, or on a folder above it
  // with depth infinity.
  std::vector<DavLock> Covering(const std::string& path);
  // The locks taken on the path or anywhere below it.
  std::vector<DavLock> Within(const std::string& path);
  // Adds the lock unless another one conflicts (an exclusive lock conflicts
  // with every other lock over the same resources, a shared one with the
  // exclusive ones); the token and the time-out are filled in. False on a
  // conflict.
  bool Add(DavLock& lock);
  // A new time-out for a lock that reaches the path; the refreshed lock, or
  // none when the token names no such lock.
  std::optional<DavLock> Refresh(const std::string& token, const std::string& path, int64_t timeoutSeconds);
  // Removes the lock the token names when it reaches the path.
  bool Remove(const std::string& token, const std::string& path);
  // Removes every lock on the path or below it (the resources are gone).
  void RemoveWithin(const std::string& path);
  // True while no lock is held: listings then need no look-up.
  bool Empty();

  // The time-out a LOCK asks for in its "Timeout" header, within the bounds
  // the table grants.
  static int64_t GrantedTimeout(const std::string* header);

 private:
  void DropExpired();
  std::mutex mutex_;
  std::vector<DavLock> locks_;
};

// "opaquelocktoken:" followed by a random UUID (version 4).
std::string NewLockToken();

// The "If" header of RFC 4918: lists of conditions, each list for the
// request's resource or for the resource its tag names.
struct IfCondition {
  bool negated = false;
  bool entityTag = false;  // else a state token
  std::string value;       // the token (without "<>"), or the quoted entity tag
};
struct IfList {
  std::string resource;  // the tag's URL, still encoded; empty for the request's resource
  std::vector<IfCondition> conditions;
};
// None when the text is not a well-formed If header.
std::optional<std::vector<IfList>> ParseIfHeader(std::string_view text);

// The checks before a method changes something. A path is a local path;
// `href` the request path it was mapped from.
class DavConditions {
 public:
  DavConditions(const HttpRequest& request, const ServerContext& context);

  // If-Match, If-None-Match and If for the resource at the local path: 0 when
  // they hold, 412 when one fails, 400 for an If header that does not parse.
  int Preconditions(const std::string& localPath) const;

  // What a change touches besides the resource itself.
  enum Reach : unsigned {
    kResource = 0,
    kMembers = 1,  // a folder's whole tree (DELETE, MOVE of a folder)
    kParent = 2,   // the folder that gains or loses the name (new files, DELETE, MOVE)
  };
  // 423 when a lock held on what the change touches has none of its tokens
  // in the If header, else 0.
  int Locked(const std::string& localPath, unsigned reach) const;

  // The state tokens the request's If header names.
  const std::vector<std::string>& SubmittedTokens() const { return tokens_; }

 private:
  bool ListHolds(const IfList& list, const std::string& localPath) const;
  std::string LocalPathOf(const std::string& url) const;

  const HttpRequest& request_;
  const ServerContext& context_;
  std::optional<std::vector<IfList>> lists_;
  bool malformed_ = false;
  std::vector<std::string> tokens_;
};

// The entity tag of the file or folder at the local path; empty when there
// is none.
std::string EntityTagOfPath(const std::string& localPath);

// The activelock element of a lock.
void AppendActiveLock(std::string& out, const DavLock& lock);
