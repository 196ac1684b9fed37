#pragma once

namespace velmor {

// Sessions and connections come and go by the thousand, each on threads of its own.
// The C library's allocator gives each busy thread an arena of its own and keeps what
// they free for reuse, so after a flood of bad sessions the host's resident size stays
// at its peak. These keep it near what the host really uses.

// Once per process (later calls do nothing): caps the arenas at a few, since fewer
// arenas mean less freed memory spread where no later thread reuses it; and fixes the
// size from which a block gets a mapping of its own above every picture, so pictures
// reuse arena memory from frame to frame; ReturnFreedHeap gives what they leave free
// back to the system.
void LimitHeapArenas();

// While the picture pipeline runs (`keep`), the free memory at each arena's top is kept,
// so the next frame's picture reuses it; once the pipeline stops, the blocks it frees
// give their arena's top back, so what a host holds while idle does not grow with the
// sessions it served. Process-wide, as the allocator is.
void KeepPicturesInHeap(bool keep);

// Gives the heap's free pages back to the system; at most once a second, so a flood of
// short connections does not spend its time here. A call within the second leaves
// the give-back owed to ReturnOwedHeap.
void ReturnFreedHeap();

// Gives the heap back when a connection's end left it owed and the second is past:
// called from a loop that wakes at least once a second, so the last of a flood's
// connections does not leave its memory held.
void ReturnOwedHeap();

}  // namespace velmor
