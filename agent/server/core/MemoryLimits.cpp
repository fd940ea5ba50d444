#include "agent/server/core/MemoryLimits.h"

#include <malloc.h>

namespace {

// Blocks from this size are mapped on their own and unmapped when freed; an
// arena gives back the free space at its top beyond this size.
constexpr int kAllocatorLimit = 512 << 10;

}  // namespace

void LimitIdleMemory() {
  // By default the allocator raises both limits to the largest block freed
  // so far (a listing's text of about 1 MiB makes them 1 and 2 MiB), and an
  // arena keeps up to the trim limit resident at its top for good. Every
  // pool thread has its own arena, and the threads come and go with the
  // load, so a dozen arenas kept about 2 MiB each after the load had gone.
  // Fixed limits keep that below 1 MiB an arena. The hot path does not pay
  // for it: large answer bodies keep their room per thread (TakeBodyRoom),
  // so a listing is not mapped and faulted in afresh for every request.
  mallopt(M_MMAP_THRESHOLD, kAllocatorLimit);
  mallopt(M_TRIM_THRESHOLD, kAllocatorLimit);
}
