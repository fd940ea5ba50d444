#include "shell/ui/app/InstanceChecker.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/control/ControlChannel.h"
#include "platform/fs/Locations.h"
#include "platform/text/Text.h"
#include "shell/storage/log/SessionLog.h"

namespace {

bool SendOverControlChannel(const std::string& command) {
  auto answer = platform::SendControlMessage(kShellProgram, kShellFrameClass, {command, ""});
  return answer && answer->ok;
}

bool ProcessAlive(int32_t pid) {
  if (pid <= 0) return false;
  return kill(pid, 0) == 0 || errno == EPERM;
}

InstanceRecord* Record(platform::SharedMemory& block) { return static_cast<InstanceRecord*>(block.data()); }

}  // namespace

void SetInstanceAddress(InstanceRecord& record, const std::string& address) {
  std::memset(record.address, 0, sizeof record.address);
  std::u16string wide = platform::Utf8ToUtf16Lossy(address);
  size_t n = std::min<size_t>(wide.size(), 259);
  // Never cut a surrogate pair in two.
  if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
  std::memcpy(record.address, wide.data(), n * sizeof(char16_t));
}

std::string GetInstanceAddress(const InstanceRecord& record) {
  size_t n = 0;
  while (n < 259 && record.address[n] != 0) ++n;
  return platform::Utf16ToUtf8Lossy(std::u16string_view(record.address, n));
}

CInstanceChecker::CInstanceChecker(std::string applicationName)
    : applicationName_(std::move(applicationName)), sender_(&SendOverControlChannel) {}

CInstanceChecker::~CInstanceChecker() { ReleaseFirstInstance(); }

std::string CInstanceChecker::GetMappingName() const {
  std::string session = platform::Locations::RuntimeDir().string();
  size_t mark = std::hash<std::string>{}(session) & 0xffffffu;
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%u.%06zx", static_cast<unsigned>(geteuid()), mark);
  return "CInstanceChecker_MMF_" + applicationName_ + suffix;
}

bool CInstanceChecker::PreviousInstanceRunning() {
  std::lock_guard lock(mutex_);
  opened_ = platform::SharedMemory::Open(GetMappingName(), sizeof(InstanceRecord), true);
  if (!opened_) return false;
  if (!ProcessAlive(Record(*opened_)->window)) {
    LogText(SL_WARNING, "CInstanceChecker::PreviousInstanceRunning(): removed the record of an instance that ended");
    opened_.reset();
    platform::SharedMemory::Unlink(GetMappingName());
    return false;
  }
  return true;
}

bool CInstanceChecker::TrackFirstInstanceRunning() {
  std::lock_guard lock(mutex_);
  if (own_) return true;
  auto existing = platform::SharedMemory::Open(GetMappingName(), sizeof(InstanceRecord), false);
  if (existing) {
    if (ProcessAlive(Record(*existing)->window)) return false;
    platform::SharedMemory::Unlink(GetMappingName());
  }
  own_ = platform::SharedMemory::Create(GetMappingName(), sizeof(InstanceRecord));
  if (!own_) return false;
  InstanceRecord* record = Record(*own_);
  record->window = static_cast<int32_t>(getpid());
  std::memset(record->address, 0, sizeof record->address);
  record->nodeType = 0;
  return true;
}

int CInstanceChecker::ActivatePreviousInstance(const std::string* address, int nodeType) {
  std::unique_lock lock(mutex_);
  if (!opened_) return 0;
  InstanceRecord* record = Record(*opened_);
  int32_t window = record->window;
  std::string command;
  if (address) {
    SetInstanceAddress(*record, *address);
    record->nodeType = nodeType;
    command = kInstanceOpenShortcutCommand;
  } else {
    std::memset(record->address, 0, sizeof record->address);
    record->nodeType = 0;
    command = kInstanceShowCommand;
  }
  opened_.reset();
  lock.unlock();
  return sender_(command) ? window : 0;
}

bool CInstanceChecker::ReadShortcut(std::string& address, int& nodeType) {
  std::lock_guard lock(mutex_);
  opened_ = platform::SharedMemory::Open(GetMappingName(), sizeof(InstanceRecord), false);
  if (!opened_) return false;
  const InstanceRecord* record = Record(*opened_);
  address = GetInstanceAddress(*record);
  nodeType = record->nodeType;
  opened_.reset();
  return true;
}

void CInstanceChecker::ReleaseFirstInstance() {
  std::lock_guard lock(mutex_);
  if (!own_) return;
  // Only the name this process still owns: a newer first instance may have
  // replaced a record it found stale.
  auto current = platform::SharedMemory::Open(GetMappingName(), sizeof(InstanceRecord), false);
  if (current && Record(*current)->window == static_cast<int32_t>(getpid()))
    platform::SharedMemory::Unlink(GetMappingName());
  own_.reset();
}
