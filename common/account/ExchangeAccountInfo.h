// The hand-over of the user's account from the agent to the shell: the agent
// writes one ExchangeAccountRecord into named shared memory and starts the
// shell with "/eai" and the block's name; the shell reads it once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// 1564 bytes, the same in both programs: three zero-terminated UTF-16 texts
// of at most 259 characters and the agent's node kind (little-endian int32).
struct ExchangeAccountRecord {
  static constexpr size_t kTextUnits = 260;
  char16_t mailAddress[kTextUnits];
  char16_t password[kTextUnits];
  char16_t nodeName[kTextUnits];
  int32_t nodeKind;
};
static_assert(sizeof(ExchangeAccountRecord) == 1564, "the record's layout is shared between programs");
static_assert(offsetof(ExchangeAccountRecord, nodeKind) == 1560);

// Stores the UTF-8 text in a field, cut to 259 UTF-16 units (never inside a
// character) and zero-filled after it.
void SetRecordText(char16_t (&field)[ExchangeAccountRecord::kTextUnits], std::string_view utf8);
// The field's text up to its first zero, as UTF-8.
std::string GetRecordText(const char16_t (&field)[ExchangeAccountRecord::kTextUnits]);

// The channel. The state is process-wide: a mapping name made before main
// ("CExchangeAccountInfo_MMF_" and a random number nobody can guess) and the
// writer's block, held until Close or the end of the process, which remove it.
class CExchangeAccountInfo {
 public:
  // The name the agent puts after "/eai ".
  static std::string GetMappingName();
  // The shell takes the name from its command line.
  static void SetMappingName(std::string_view name);

  // Agent: writes the record into a new owner-only block under the mapping
  // name. A block this process wrote before is replaced, so a second
  // hand-over always carries the latest record. FALSE when the block cannot
  // be made (the name is taken by someone else, or invalid).
  static bool SetExchangeAccountInfo(const ExchangeAccountRecord& record);
  // Shell: copies the block into `record` and removes it, so the password
  // stays in shared memory no longer than needed. FALSE, with `record`
  // unchanged, when there is no such block or it is not the user's own.
  static bool GetExchangeAccountInfo(ExchangeAccountRecord& record);
  // Agent: removes the block it wrote (also done at process exit).
  static void Close();
};
