/*
 * Spreads a batch of items over the lane threads and the calling thread. Run publishes the work,
 * the item count and a new batch number under the mutex, then wakes the lanes. Every participant
 * then claims runs of eight items from the shared atomic counter until the claims pass the count.
 * Each lane thread lowers working_ once its share is done, and Run waits for zero before clearing
 * the work pointer, so `work` stays alive for every use of it.
 */
#include "capture/tile_coding_lanes.h"

#include <algorithm>

namespace velmor {

namespace {

// Items a lane takes at once: enough to keep the shared counter cold, few enough that
// the lanes end a batch together.
constexpr size_t kItemsPerTake = 8;
constexpr unsigned kMostLanes = 4;

}  // namespace

unsigned TileCodingLanes::DefaultCount() {
    // hardware_concurrency may report 0, and the clamp turns that into one lane, the caller alone;
    // a 16-core machine gets four.
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMostLanes);
}

TileCodingLanes::TileCodingLanes(unsigned lanes) {
    // Lane 0 is the caller, so only lanes 1 and up get threads; a count of 0 or 1 starts none, and
    // Run then works inline.
    for (unsigned lane = 1; lane < std::max(lanes, 1u); ++lane) {
        threads_.emplace_back([this, lane](const std::stop_token& stop) { Serve(stop, lane); });
    }
}

TileCodingLanes::~TileCodingLanes() {
    for (std::jthread& thread : threads_) {
        thread.request_stop();
    }
    // Stop is requested before the notify, so each Serve wakes inside its stop-aware wait and
    // returns; clearing the vector then joins every jthread.
    wake_.notify_all();
    threads_.clear();
}

void TileCodingLanes::Run(size_t items,
                          const std::function<void(size_t item, unsigned lane)>& work) {
    // With no threads, or no more items than one take, everything runs on the caller as lane 0
    // without touching the shared state.
    if (threads_.empty() || items <= kItemsPerTake) {
        for (size_t item = 0; item < items; ++item) {
            work(item, 0);
        }
        return;
    }
    {
        MutexLock lock(mutex_);
        work_ = &work;
        items_ = items;
        // next_ is reset before batch_ moves, under the same lock, so a lane that sees the new
        // batch claims from zero.
        next_ = 0;
        working_ = static_cast<unsigned>(threads_.size());
        ++batch_;
    }
    wake_.notify_all();
    TakeItems(work, items, 0);
    MutexLock lock(mutex_);
    // Only the lane threads are waited for, since the caller's own take has ended by now.
    finished_.wait(lock.Native(), [this]() REQUIRES(mutex_) { return working_ == 0; });
    work_ = nullptr;
}

void TileCodingLanes::Serve(const std::stop_token& stop, unsigned lane) {
    uint64_t served = 0;
    for (;;) {
        const Work* work = nullptr;
        size_t items = 0;
        {
            MutexLock lock(mutex_);
            if (!wake_.wait(lock.Native(), stop,
                            [&]() REQUIRES(mutex_) { return batch_ != served; })) {
                return;
            }
            // Remembering the batch served makes a lane join each batch once, even one that began
            // before this lane woke.
            served = batch_;
            work = work_;
            items = items_;
        }
        TakeItems(*work, items, lane);
        MutexLock lock(mutex_);
        // Every lane counts down once per batch, even when it found nothing left to claim; the
        // last one wakes Run.
        if (--working_ == 0) {
            finished_.notify_one();
        }
    }
}

void TileCodingLanes::TakeItems(const Work& work, size_t items, unsigned lane) {
    // fetch_add hands out disjoint runs of eight; a claim at or past `items` ends the loop, so
    // next_ may overshoot the count.
    for (size_t first = next_.fetch_add(kItemsPerTake); first < items;
         first = next_.fetch_add(kItemsPerTake)) {
        for (size_t item = first; item < std::min(first + kItemsPerTake, items); ++item) {
            work(item, lane);
        }
    }
}

}  // namespace velmor
