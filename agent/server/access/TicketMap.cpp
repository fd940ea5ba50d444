/*
 * Holds tickets in memory under one lock and turns them into a single enciphered text and back.
 * Save joins one CSV record per ticket, each ended by a tab and converted to the ANSI code page,
 * and hands the whole to SaveEncryptedFile; Load reverses these steps and feeds the pieces to
 * AddRecordLocked. Load also sets the file path, so Save fails until Load has been called.
 * AddRecordLocked expects lock_ to be held, while Now takes no lock and may be called either way.
 */
#include "agent/server/access/TicketMap.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "agent/server/core/AgentLog.h"
#include "agent/settings/AnsiText.h"
#include "common/BlowFishContainer.h"
#include "common/Utils.h"
#include "platform/fs/Files.h"

namespace {

constexpr std::string_view kIdAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

std::vector<uint8_t> KeyBytes(const FileKey& key) {
  // A negative length gives an empty key and one above kMaxBytes is cut to it, so the copied range
  // stays within 0 to kMaxBytes.
  int n = key.length < 0 ? 0 : (key.length > FileKey::kMaxBytes ? FileKey::kMaxBytes : key.length);
  return std::vector<uint8_t>(key.bytes, key.bytes + n);
}

// A tab or zero byte would split or end the record when the file is read back.
bool FitsInRecord(const AccessTicket& t) {
  // The view is given its length of 2; built from the literal alone it would end at the zero byte
  // and search for tabs only.
  for (const std::string* f : {&t.password, &t.id, &t.path})
    if (f->find_first_of(std::string_view("\t\0", 2)) != std::string::npos) return false;
  return true;
}

}  // namespace

// Path and expiry are left to the caller: until hasExpiry is set, ExpiredAt is false and the
// ticket does not run out.
std::unique_ptr<AccessTicket> AccessTicket::CreateRandom(int kind, platform::Clock& clock) {
  // Sixteen draws of four bytes make 64, below the 256 bytes getentropy gives in one call.
  uint32_t draws[kIdLength];
  if (getentropy(draws, sizeof draws) != 0) return nullptr;  // the system's secure random source
  auto ticket = std::make_unique<AccessTicket>();
  // Modulo 61: the last letter of the alphabet never occurs, as in every id issued so far.
  for (uint32_t r : draws) ticket->id += kIdAlphabet[r % 61];
  ticket->kind = kind;
  ticket->created = std::chrono::duration_cast<std::chrono::seconds>(clock.WallNow().time_since_epoch()).count();
  return ticket;
}

void AccessTicket::SetPath(std::string_view newPath) {
  path = std::string(newPath);
  // "/a/b.txt" gives "b.txt"; a path ending in a slash gives an empty name.
  size_t slash = path.find_last_of('/');
  fileName = slash == std::string::npos ? path : path.substr(slash + 1);
}

int SaveEncryptedFile(const std::filesystem::path& path, const FileKey& key, const void* data, size_t length) {
  // A file that is already absent counts as success, because the wanted state is reached.
  if (length == 0) return std::remove(path.c_str()) == 0 || errno == ENOENT ? 0 : 1;
  std::string sealed = SealContainer(KeyBytes(key), data, length);
  // An empty container means that sealing failed, and the write is then not attempted.
  return !sealed.empty() && platform::WriteFileAtomic(path, sealed, 0600) ? 0 : 1;
}

int LoadEncryptedFile(const std::filesystem::path& path, const FileKey& key, std::string& data) {
  auto file = platform::ReadWholeFile(path);
  if (!file) return 1;
  return OpenContainer(KeyBytes(key), *file, data) == OpenResult::Ok ? 0 : 1;
}

TicketMap::TicketMap(const FileKey& key, platform::Clock& clock) : key_(key), clock_(clock) {}

int64_t TicketMap::Now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_.WallNow().time_since_epoch()).count();
}

std::optional<AccessTicket> TicketMap::Find(const std::string& id) {
  std::lock_guard<std::mutex> guard(lock_);
  AccessTicket* ticket = tickets_.Lookup(id);
  if (!ticket) return std::nullopt;
  // A ticket still works in the very second of its expiry, as ExpiredAt asks for now > expiry.
  if (ticket->ExpiredAt(Now())) {
    tickets_.Remove(id);
    return std::nullopt;
  }
  // Copied while the lock is held, since the map owns the ticket and another thread may remove it
  // afterwards.
  return *ticket;
}

void TicketMap::RemoveExpired() {
  std::lock_guard<std::mutex> guard(lock_);
  int64_t now = Now();
  std::erase_if(tickets_.entries(), [now](const auto& entry) { return entry.second->ExpiredAt(now); });
}

void TicketMap::AddRecord(const std::string& record) {
  std::lock_guard<std::mutex> guard(lock_);
  AddRecordLocked(record);
}

void TicketMap::AddRecordLocked(const std::string& record) {
  std::vector<std::string> fields;
  if (Utils::ParseCSV(record, fields) < 4) return;
  auto ticket = std::make_unique<AccessTicket>();
  ticket->kind = kDownloadTicket;
  ticket->id = fields[2];
  // The record carries no creation time, so the time of reading it is used.
  ticket->created = Now();
  ticket->expiry = std::strtoll(fields[1].c_str(), nullptr, 10);
  ticket->hasExpiry = ticket->expiry != 0 ? 1 : 0;
  ticket->SetPath(fields[3]);
  ticket->password = fields[0];
  // Copied beforehand because the ticket is moved from in the same call, and reading its id there
  // could come after the move.
  std::string id = ticket->id;
  tickets_.Insert(id, std::move(ticket));
}

bool TicketMap::Add(std::unique_ptr<AccessTicket> ticket) {
  if (!ticket) return false;
  std::lock_guard<std::mutex> guard(lock_);
  std::string id = ticket->id;
  return tickets_.Insert(id, std::move(ticket));
}

size_t TicketMap::Size() {
  std::lock_guard<std::mutex> guard(lock_);
  return tickets_.Size();
}

int TicketMap::Load(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> guard(lock_);
  tickets_.path = path;
  std::string data;
  if (LoadEncryptedFile(path, key_, data) != 0) return 1;
  // The zero padding ends the text. Tab and blanks are never part of a CP932
  // character, so the records can be cut apart before they are converted.
  std::string_view text = TrimBlanks(std::string_view(data.c_str()));
  // The old tickets go only now, once the file has been read and opened.
  tickets_.RemoveAll();
  size_t pos = 0;
  // With two records parted by a tab, the first pass moves pos beyond the tab; the second finds no
  // tab, takes the rest and leaves. Empty pieces, as after a closing tab, are passed over.
  while (pos <= text.size()) {
    size_t tab = text.find('\t', pos);
    std::string_view piece = text.substr(pos, tab == std::string_view::npos ? std::string_view::npos : tab - pos);
    if (!piece.empty()) {
      if (auto record = AnsiToUtf8(piece)) AddRecordLocked(*record);
    }
    if (tab == std::string_view::npos) break;
    pos = tab + 1;
  }
  return 0;
}

int TicketMap::Save() {
  std::lock_guard<std::mutex> guard(lock_);
  if (tickets_.path.empty()) return 1;
  std::string data;
  for (auto& [id, ticket] : tickets_.entries()) {
    if (!FitsInRecord(*ticket)) {
      WriteLog(LOG_EVENT, "TicketMap::Save(): ticket %s is not stored: a tab or zero byte in its fields.", id.c_str());
      continue;
    }
    ticket->recordText = Utils::EscapeCSVField(ticket->password) + "," + std::to_string(ticket->expiry) + "," +
                         Utils::EscapeCSVField(ticket->id) + "," + Utils::EscapeCSVField(ticket->path) + "\t";
    auto ansi = Utf8ToAnsi(ticket->recordText);
    if (!ansi) continue;
    data += *ansi;
  }
  // With no tickets the data is empty, and the file is removed instead of written.
  return SaveEncryptedFile(tickets_.path, key_, data.data(), data.size());
}
