#pragma once

namespace velmor {

// Sessions and connections come and go by the thousand, each on threads of its own.
// The C library's allocator gives each busy thread an arena of its own and keeps what
// they free for reuse, so after a flood of bad sessions the host's resident size stays
// at its peak. These keep it near what the host really uses.

// Caps the arenas at a few (once per process; later calls do nothing): fewer arenas
// mean less freed memory spread where no later thread reuses it.
void LimitHeapArenas();

// Gives the heap's free pages back to the system; at most once a second, so a flood of
// short connections does not spend its time here.
void ReturnFreedHeap();

}  // namespace velmor
