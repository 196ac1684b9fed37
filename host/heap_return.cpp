#include "host/heap_return.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace velmor {
namespace {

constexpr int kHeapArenas = 4;
constexpr int64_t kTrimIntervalMs = 1000;

}  // namespace

void LimitHeapArenas() {
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_ARENA_MAX, kHeapArenas); });
}

void ReturnFreedHeap() {
    static std::atomic<int64_t> lastTrimMs{0};
    const int64_t now = platform::SteadyNowMs();
    int64_t last = lastTrimMs.load();
    if (last != 0 && now - last < kTrimIntervalMs) {
        return;
    }
    if (lastTrimMs.compare_exchange_strong(last, now)) {
        malloc_trim(0);
    }
}

}  // namespace velmor
