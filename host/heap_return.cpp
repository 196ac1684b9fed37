#include "host/heap_return.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace velmor {
namespace {

constexpr int kHeapArenas = 4;
// Blocks from this size on get mappings of their own: the largest the allocator allows,
// so that no picture-sized block (8 MB at 1080p, 33 MB at 4K) is mapped, faulted in and
// unmapped again for every frame, whose cost stalls every thread's page faults. Fixed,
// because the default threshold rises to the largest block freed so far.
constexpr int kOwnMappingBytes = 32 * 1024 * 1024;
// While pictures flow, free memory at an arena's top stays up to this size, as the
// allocator's default keeps it at twice the mapping threshold: a picture freed there
// would otherwise be given back and faulted in again for the next frame.
constexpr int kKeptTopBytes = 2 * kOwnMappingBytes;
// While none flow, the allocator's own default. ReturnFreedHeap gives back the main
// arena's top and the pages of every free block but never the other arenas' tops, which
// only a large block freed in that arena trims, to this size. Each time the pipeline
// starts, its new threads may take other arenas, so tops kept at kKeptTopBytes after it
// stopped would add up session after session.
constexpr int kIdleTopBytes = 128 * 1024;
constexpr int64_t kTrimIntervalMs = 1000;

// How the heap is tuned and given back.
struct HeapPacing {
    std::once_flag limited;
    std::atomic<int64_t> lastTrimMs{0};
    std::atomic<bool> trimOwed{false};
};

// Process-wide because the C library's allocator is: every connection's end gives back
// to one heap.
HeapPacing g_heap;

}  // namespace

void LimitHeapArenas() {
    std::call_once(g_heap.limited, [] {
        mallopt(M_ARENA_MAX, kHeapArenas);
        mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
        mallopt(M_TRIM_THRESHOLD, kIdleTopBytes);
    });
}

void KeepPicturesInHeap(bool keep) {
    mallopt(M_TRIM_THRESHOLD, keep ? kKeptTopBytes : kIdleTopBytes);
}

void ReturnFreedHeap() {
    g_heap.trimOwed = true;
    ReturnOwedHeap();
}

void ReturnOwedHeap() {
    if (!g_heap.trimOwed) {
        return;
    }
    const int64_t now = platform::SteadyNowMs();
    int64_t last = g_heap.lastTrimMs.load();
    if (last != 0 && now - last < kTrimIntervalMs) {
        return;
    }
    if (g_heap.lastTrimMs.compare_exchange_strong(last, now)) {
        // Cleared first: a connection that ends during the trim owes another.
        g_heap.trimOwed = false;
        malloc_trim(0);
    }
}

}  // namespace velmor
