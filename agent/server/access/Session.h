// Web sessions of the agent: the process-wide table of sessions by id, with
// sliding lifetimes bounded by an absolute one, secure random ids and a sweep
// of expired sessions.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/sync/Clock.h"

// Rights an owner session or the owner's credentials carry.
inline constexpr int kOwnerPermissionFlags = 0xF17;

// A value other than text that a session keeps for its holder (the search
// results); holders keep their own reference while they read it.
class SessionObject {
 public:
  virtual ~SessionObject() = default;
};

class Session {
 public:
  Session(std::string id, int32_t timeout, bool authenticated);

  std::string Id() const;
  int32_t Timeout() const { return timeout_; }
  bool Authenticated() const;
  int Level() const;
  int PermissionFlags() const;
  // Lifts the session to owner rights.
  void GrantOwner();

  void SetValue(const std::string& name, std::string text);
  std::optional<std::string> GetValue(const std::string& name) const;
  void SetObject(const std::string& name, std::shared_ptr<SessionObject> value);
  std::shared_ptr<SessionObject> GetObject(const std::string& name) const;

 private:
  friend class SessionMap;
  mutable std::mutex mutex_;
  int64_t created_ = 0;  // guarded by the lock of the map that holds the session
  int64_t born_ = 0;     // when it was made or raised to owner rights; the same lock
  std::string id_;
  std::map<std::string, std::string> texts_;
  std::map<std::string, std::shared_ptr<SessionObject>> objects_;
  int32_t timeout_;
  bool authenticated_;
  int level_;
  int permission_;
};

class SessionMap {
 public:
  explicit SessionMap(platform::Clock& clock = platform::Clock::System());
  // The table that lives from start-up to exit.
  static SessionMap& Global();

  // The live session stored under the id (its lifetime slides, up to the
  // absolute lifetime), or none; an expired one is removed.
  std::shared_ptr<Session> Find(const std::string& id);
  // A new id that no session holds yet.
  std::string NewSessionId();
  // Stores a new session under a new id and returns it.
  std::shared_ptr<Session> Create(int32_t timeout, bool authenticated);
  // Stores a new session under the given id, replacing any session there.
  std::shared_ptr<Session> Store(const std::string& id, int32_t timeout, bool authenticated);
  // Lifts the live session to owner rights and moves it to a new id, so that
  // an id known before the login is worth nothing after it. Gives the new id,
  // or none when no live session has the id.
  std::optional<std::string> RaiseToOwner(const std::string& id);
  // Ends the session stored under the id at once; false when there was none.
  bool Remove(const std::string& id);

  // Removes every expired session.
  void SweepExpired();
  void RemoveAll();
  size_t Size() const;

  // Seconds between sweeps made on insertion.
  static constexpr int64_t kSweepInterval = 60;
  // Guest sessions (not authenticated) live at once at most: anyone can ask
  // for one, so a new one beyond the limit ends the oldest guest session.
  // Authenticated sessions are never ended for it.
  static constexpr size_t kDefaultGuestLimit = 10000;
  void SetGuestLimit(size_t limit);
  // However often it is used, a session ends this many seconds after it was
  // made (or raised to owner rights).
  static constexpr int64_t kDefaultMaxLifetime = 12 * 3600;
  void SetMaxLifetime(int64_t seconds);

 private:
  using Sessions = std::unordered_map<std::string, std::shared_ptr<Session>>;

  int64_t NowLocked() const;
  bool LiveLocked(const Session& session, int64_t now) const;
  // The session under the id, or end() when there is none or it has expired
  // (an expired one is removed).
  Sessions::iterator FindLiveLocked(const std::string& id, int64_t now);
  // Removes every expired session.
  void SweepLocked(int64_t now);
  std::string DrawIdLocked() const;
  void InsertLocked(const std::string& id, std::shared_ptr<Session> session);

  platform::Clock& clock_;
  mutable std::mutex mutex_;
  Sessions sessions_;
  int64_t lastSweep_ = 0;
  // Ids of the guest sessions in the order they were made; some may since
  // have ended or been stored over (they are skipped when their turn comes).
  std::deque<std::string> guests_;
  size_t guestLimit_ = kDefaultGuestLimit;
  int64_t maxLifetime_ = kDefaultMaxLifetime;
};

// The free functions of the process-wide table.
std::shared_ptr<Session> FindSession(const std::string& id);
std::string NewSessionId();
void FreeAllSessions();

// 16 characters of "0-9a-zA-Z", each from a secure random source modulo 61
// (so "Z" never occurs); the form of session and ticket ids.
std::string NewRandomId16();
// True for a text that NewRandomId16 could have drawn: 16 characters of its
// alphabet.
bool IsWellFormedSessionId(const std::string& id);
