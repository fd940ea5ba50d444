// Download and upload tickets: short random ids that stand for one local path,
// kept in a process-wide map and in the encrypted file "tickets.db". All access
// to the map and the save go through the map's own lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/server/access/ObjectMap.h"
#include "agent/settings/FileKey.h"
#include "platform/sync/Clock.h"

enum AccessTicketKind { kDownloadTicket = 0, kUploadTicket = 1 };

class AccessTicket {
 public:
  static constexpr size_t kIdLength = 16;

  int64_t created = 0;  // seconds; not stored
  int64_t expiry = 0;   // seconds
  int hasExpiry = 0;    // 1 when the expiry applies
  std::string id;
  std::string path;
  std::string fileName;    // last component of the path
  std::string password;    // empty when the ticket has none
  std::string recordText;  // the file record while the map is saved
  int kind = kDownloadTicket;  // not stored: loaded tickets are download tickets

  // A new ticket with a fresh id from the system's secure random source.
  static std::unique_ptr<AccessTicket> CreateRandom(int kind, platform::Clock& clock = platform::Clock::System());
  void SetPath(std::string_view path);
  bool ExpiredAt(int64_t now) const { return hasExpiry && now > expiry; }
};

// The container of "tickets.db" (magic block and enciphered, zero-padded data,
// as the node list container). 0 on success, 1 on failure; a failed save
// leaves the old file whole; no data removes the file.
int SaveEncryptedFile(const std::filesystem::path& path, const FileKey& key, const void* data, size_t length);
// 0 with the deciphered data (its length a multiple of 8); 1, `data`
// unchanged, when the file cannot be read, is under another key or is not
// whole blocks.
int LoadEncryptedFile(const std::filesystem::path& path, const FileKey& key, std::string& data);

class TicketMap {
 public:
  explicit TicketMap(const FileKey& key, platform::Clock& clock = platform::Clock::System());

  // A copy of the ticket, or none when there is none or it has expired (an
  // expired ticket is removed).
  std::optional<AccessTicket> Find(const std::string& id);
  void RemoveExpired();
  // Adds the ticket of one file record ("password,expiry,id,path"); records
  // with fewer than four fields and ids already held are ignored.
  void AddRecord(const std::string& record);
  // Stores a new ticket unless its id is taken (false, the ticket dropped).
  bool Add(std::unique_ptr<AccessTicket> ticket);
  size_t Size();

  // Keeps the path and replaces the map with the file's tickets; 1, with the
  // map unchanged, when the file cannot be read.
  int Load(const std::filesystem::path& path);
  // Writes every ticket to the map's file; 1 when that failed (the old file
  // and the map stay as they were).
  int Save();

  int64_t Now() const;

 private:
  void AddRecordLocked(const std::string& record);

  std::mutex lock_;
  ObjectMap<AccessTicket> tickets_;
  FileKey key_;
  platform::Clock& clock_;
};
