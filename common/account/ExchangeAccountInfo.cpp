/*
 * Passes one fixed-size record between processes through a named shared memory block. The writer
 * creates the block, keeps it mapped and remembers the name it used; the reader opens it by name,
 * copies it and unlinks it. Name and block live in one process-wide state behind a mutex, whose
 * destructor removes an unread block at normal exit.
 */
#include "common/account/ExchangeAccountInfo.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/shm/SharedMemory.h"
#include "platform/text/Text.h"

void SetRecordText(char16_t (&field)[ExchangeAccountRecord::kTextUnits], std::string_view utf8) {
  // Clearing the whole field first supplies the terminator and keeps old memory contents from
  // crossing to the other process.
  std::memset(field, 0, sizeof field);
  std::u16string text =
      platform::Utf8ToUtf16Lossy(platform::TruncateUtf16Units(utf8, ExchangeAccountRecord::kTextUnits - 1));
  std::memcpy(field, text.data(),
              std::min(text.size(), ExchangeAccountRecord::kTextUnits - 1) * sizeof(char16_t));
}

std::string GetRecordText(const char16_t (&field)[ExchangeAccountRecord::kTextUnits]) {
  size_t n = 0;
  while (n < ExchangeAccountRecord::kTextUnits && field[n] != 0) ++n;
  return platform::Utf16ToUtf8Lossy(std::u16string_view(field, n));
}

namespace {

std::string MakeMappingName() {
  // A guessable name would let another user take it first and so stop the
  // hand-over; the kernel's random source makes that hopeless.
  uint64_t number = 0;
  if (getrandom(&number, sizeof number, 0) != sizeof number) number = 0;
  // The mask clears the top bit, so the number also fits a signed 64-bit integer.
  return "CExchangeAccountInfo_MMF_" + std::to_string(number & 0x7fffffffffffffffULL);
}

struct ChannelState {
  std::mutex lock;
  std::string name = MakeMappingName();
  // The block this process wrote, and the name it was written under.
  std::optional<platform::SharedMemory> written;
  std::string writtenName;

  // Unlinks by the remembered name, as SetMappingName may have changed the current one since the
  // write. The caller holds the lock, except in the destructor.
  void RemoveWritten() {
    if (!written) return;
    written.reset();
    platform::SharedMemory::Unlink(writtenName);
    writtenName.clear();
  }
  ~ChannelState() { RemoveWritten(); }
};

ChannelState& State() {
  static ChannelState state;
  return state;
}

// Made before main, as the mapping name must exist before any code asks for it.
[[maybe_unused]] const bool kStateMade = (State(), true);

}  // namespace

std::string CExchangeAccountInfo::GetMappingName() {
  std::lock_guard<std::mutex> hold(State().lock);
  return State().name;
}

void CExchangeAccountInfo::SetMappingName(std::string_view name) {
  std::lock_guard<std::mutex> hold(State().lock);
  State().name = std::string(name);
}

bool CExchangeAccountInfo::SetExchangeAccountInfo(const ExchangeAccountRecord& record) {
  ChannelState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  // The old block has to go first: creation is exclusive and would fail on this process's own
  // earlier block. If creation then fails, no block is left.
  s.RemoveWritten();
  auto block = platform::SharedMemory::Create(s.name, sizeof record);
  if (!block) return false;
  std::memcpy(block->data(), &record, sizeof record);
  s.written = std::move(block);
  s.writtenName = s.name;
  return true;
}

bool CExchangeAccountInfo::GetExchangeAccountInfo(ExchangeAccountRecord& record) {
  std::string name = GetMappingName();
  auto block = platform::SharedMemory::Open(name, sizeof record, false);
  // Returning before the unlink leaves a block that was refused in place.
  if (!block) return false;
  std::memcpy(&record, block->data(), sizeof record);
  platform::SharedMemory::Unlink(name);
  return true;
}

void CExchangeAccountInfo::Close() {
  std::lock_guard<std::mutex> hold(State().lock);
  State().RemoveWritten();
}
