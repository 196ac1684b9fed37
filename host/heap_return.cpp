#include "host/heap_return.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace velmor {
namespace {

constexpr int kHeapArenas = 4;
// Blocks from this size on get mappings of their own. Fixed, because the default
// threshold rises to the largest block freed so far.
constexpr int kOwnMappingBytes = 256 * 1024;
constexpr int64_t kTrimIntervalMs = 1000;

// Process-wide because the heap they pace is: every connection's end gives back to one
// allocator.
std::atomic<int64_t> g_lastTrimMs{0};
std::atomic<bool> g_trimOwed{false};

}  // namespace

void LimitHeapArenas() {
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_ARENA_MAX, kHeapArenas);
        mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
    });
}

void ReturnFreedHeap() {
    g_trimOwed = true;
    ReturnOwedHeap();
}

void ReturnOwedHeap() {
    if (!g_trimOwed) {
        return;
    }
    const int64_t now = platform::SteadyNowMs();
    int64_t last = g_lastTrimMs.load();
    if (last != 0 && now - last < kTrimIntervalMs) {
        return;
    }
    if (g_lastTrimMs.compare_exchange_strong(last, now)) {
        // Cleared first: a connection that ends during the trim owes another.
        g_trimOwed = false;
        malloc_trim(0);
    }
}

}  // namespace velmor
