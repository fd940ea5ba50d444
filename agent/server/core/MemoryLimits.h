#pragma once

// The allocator's limits for a process that runs the server: memory that the
// pool threads have freed goes back to the system instead of staying
// resident in their arenas after they end. Call once, early; calling again
// changes nothing.
void LimitIdleMemory();
