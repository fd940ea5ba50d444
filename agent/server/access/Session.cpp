/*
 * Keeps sessions in a map guarded by one mutex, while each session guards its rights and values
 * with a mutex of its own. The map's lock is taken first and a session's inside it; no session
 * method reaches back to the map, so the two cannot deadlock. Methods ending in Locked expect the
 * caller to hold the map's mutex, which is not recursive. Insertion stamps both times of a
 * session, lookup renews only one of them, and expired entries go when they are looked up or
 * swept.
 */
#include "agent/server/access/Session.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

Session::Session(std::string id, int32_t timeout, bool authenticated)
    : id_(std::move(id)),
      timeout_(timeout),
      authenticated_(authenticated),
      level_(authenticated ? 10 : 0),
      permission_(authenticated ? kOwnerPermissionFlags : 0) {}

std::string Session::Id() const {
  std::lock_guard lock(mutex_);
  return id_;
}

bool Session::Authenticated() const {
  std::lock_guard lock(mutex_);
  return authenticated_;
}

int Session::Level() const {
  std::lock_guard lock(mutex_);
  return level_;
}

int Session::PermissionFlags() const {
  std::lock_guard lock(mutex_);
  return permission_;
}

// The owner bits are added to those already held, and all three fields change under one lock, so
// no getter can run between the assignments.
void Session::GrantOwner() {
  std::lock_guard lock(mutex_);
  permission_ |= kOwnerPermissionFlags;
  authenticated_ = true;
  level_ = 10;
}

void Session::SetValue(const std::string& name, std::string text) {
  std::lock_guard lock(mutex_);
  texts_[name] = std::move(text);
}

std::optional<std::string> Session::GetValue(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = texts_.find(name);
  if (it == texts_.end()) return std::nullopt;
  return it->second;
}

void Session::SetObject(const std::string& name, std::shared_ptr<SessionObject> value) {
  std::lock_guard lock(mutex_);
  objects_[name] = std::move(value);
}

// Hands out a counted reference, so the object outlives a later SetObject under the same name.
std::shared_ptr<SessionObject> Session::GetObject(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(name);
  return it == objects_.end() ? nullptr : it->second;
}

SessionMap::SessionMap(platform::Clock& clock) : clock_(clock) {}

SessionMap& SessionMap::Global() {
  static SessionMap map;
  return map;
}

int64_t SessionMap::NowLocked() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_.WallNow().time_since_epoch()).count();
}

// Both limits are inclusive: with a timeout of 600 and created_ at 1000 the session lives at 1600
// and is expired at 1601, unless maxLifetime_, counted from born_, ran out earlier.
bool SessionMap::LiveLocked(const Session& session, int64_t now) const {
  return now - session.created_ <= session.timeout_ && now - session.born_ <= maxLifetime_;
}

SessionMap::Sessions::iterator SessionMap::FindLiveLocked(const std::string& id, int64_t now) {
  auto it = sessions_.find(id);
  if (it == sessions_.end() || LiveLocked(*it->second, now)) return it;
  sessions_.erase(it);
  return sessions_.end();
}

void SessionMap::SweepLocked(int64_t now) {
  std::erase_if(sessions_, [&](const auto& entry) { return !LiveLocked(*entry.second, now); });
  lastSweep_ = now;
}

std::shared_ptr<Session> SessionMap::Find(const std::string& id) {
  std::lock_guard lock(mutex_);
  int64_t now = NowLocked();
  auto it = FindLiveLocked(id, now);
  if (it == sessions_.end()) return nullptr;
  // Only created_ moves. As born_ stays, a session used every minute still ends once the absolute
  // lifetime has passed.
  it->second->created_ = now;
  return it->second;
}

std::string SessionMap::DrawIdLocked() const {
  for (;;) {
    std::string id = NewRandomId16();
    if (!sessions_.contains(id)) return id;
  }
}

// Reserves nothing: the id is merely unused at this moment and is taken only when a session is
// stored under it.
std::string SessionMap::NewSessionId() {
  std::lock_guard lock(mutex_);
  return DrawIdLocked();
}

void SessionMap::InsertLocked(const std::string& id, std::shared_ptr<Session> session) {
  int64_t now = NowLocked();
  // The sweep runs before the new session is in the map, so its times, still zero here, cannot get
  // it removed.
  if (now - lastSweep_ >= kSweepInterval) SweepLocked(now);
  if (!session->authenticated_) {
    // With a limit of 3 and ids a, b and c queued, a leaves before the new id is pushed, so three
    // remain. A queued id counts even when its session has already ended.
    while (!guests_.empty() && guests_.size() >= guestLimit_) {
      auto oldest = sessions_.find(guests_.front());
      // By now the id may belong to an authenticated session put there by Store; that session
      // stays and only the queue entry goes.
      if (oldest != sessions_.end() && !oldest->second->Authenticated()) sessions_.erase(oldest);
      guests_.pop_front();
    }
    guests_.push_back(id);
  }
  session->created_ = now;
  session->born_ = now;
  sessions_[id] = std::move(session);
}

std::shared_ptr<Session> SessionMap::Create(int32_t timeout, bool authenticated) {
  std::lock_guard lock(mutex_);
  auto session = std::make_shared<Session>(DrawIdLocked(), timeout, authenticated);
  // The id is passed as a reference into the session itself; the local pointer keeps that object
  // alive after InsertLocked has moved its own pointer into the map.
  InsertLocked(session->id_, session);
  return session;
}

std::shared_ptr<Session> SessionMap::Store(const std::string& id, int32_t timeout, bool authenticated) {
  std::lock_guard lock(mutex_);
  auto session = std::make_shared<Session>(id, timeout, authenticated);
  InsertLocked(id, session);
  return session;
}

std::optional<std::string> SessionMap::RaiseToOwner(const std::string& id) {
  std::lock_guard lock(mutex_);
  int64_t now = NowLocked();
  auto it = FindLiveLocked(id, now);
  if (it == sessions_.end()) return std::nullopt;
  // The same Session is entered again under the new id, so its texts and objects come along. The
  // pointer is taken out first because the erase destroys the map's entry.
  std::shared_ptr<Session> session = std::move(it->second);
  sessions_.erase(it);
  std::string newId = DrawIdLocked();
  {
    // This scope must close before GrantOwner, which locks the same non-recursive mutex.
    std::lock_guard sessionLock(session->mutex_);
    session->id_ = newId;
  }
  session->GrantOwner();
  session->created_ = now;
  session->born_ = now;
  sessions_[newId] = std::move(session);
  return newId;
}

bool SessionMap::Remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  return sessions_.erase(id) > 0;
}

void SessionMap::SweepExpired() {
  std::lock_guard lock(mutex_);
  SweepLocked(NowLocked());
}

void SessionMap::RemoveAll() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
  guests_.clear();
}

void SessionMap::SetGuestLimit(size_t limit) {
  std::lock_guard lock(mutex_);
  guestLimit_ = limit == 0 ? 1 : limit;
}

// Applies to sessions already stored as well, since LiveLocked reads the limit at each check; zero
// or less restores the default.
void SessionMap::SetMaxLifetime(int64_t seconds) {
  std::lock_guard lock(mutex_);
  maxLifetime_ = seconds > 0 ? seconds : kDefaultMaxLifetime;
}

size_t SessionMap::Size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

std::shared_ptr<Session> FindSession(const std::string& id) { return SessionMap::Global().Find(id); }

std::string NewSessionId() { return SessionMap::Global().NewSessionId(); }

void FreeAllSessions() { SessionMap::Global().RemoveAll(); }

namespace {
constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
}  // namespace

// Checks the form alone, not whether a session has the id.
bool IsWellFormedSessionId(const std::string& id) {
  // Only the first 61 characters are ever drawn (see below).
  return id.size() == 16 && id.find_first_not_of(std::string_view(kAlphabet, 61)) == std::string::npos;
}

std::string NewRandomId16() {
  std::string id;
  while (id.size() < 16) {
    unsigned char bytes[32];
    ssize_t got = getrandom(bytes, sizeof bytes, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Ids that could be guessed would open every session: never go on.
      std::fputs("no secure random source\n", stderr);
      std::abort();
    }
    // A byte of 243 gives 243 % 61 = 60, the letter Y, while 244 to 255 are skipped. If too few
    // bytes are usable, the outer loop draws again.
    for (ssize_t i = 0; i < got && id.size() < 16; ++i) {
      // 244 = 4 * 61: dropping the bytes above keeps "modulo 61" unbiased.
      if (bytes[i] < 244) id += kAlphabet[bytes[i] % 61];
    }
  }
  return id;
}
