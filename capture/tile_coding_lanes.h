#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"

namespace velmor {

// Threads that take part of a frame's tile work beside the encode thread. A batch is a
// count of items; every lane takes the next few items until none is left, and the batch
// ends when every item is done. The calling thread is lane 0 and works too, so a single
// lane runs everything on the caller.
//
// Threads: Run is called by one thread at a time (the encode thread under slotMutex_);
// the lanes' threads live as long as the object and are stopped and joined with it.
class TileCodingLanes {
  public:
    // The lanes this machine's cores give, at most four.
    static unsigned DefaultCount();

    explicit TileCodingLanes(unsigned lanes = DefaultCount());
    ~TileCodingLanes();
    TileCodingLanes(const TileCodingLanes&) = delete;
    TileCodingLanes& operator=(const TileCodingLanes&) = delete;

    unsigned Count() const { return static_cast<unsigned>(threads_.size()) + 1; }

    // Runs work(item, lane) once for every item below `items` and returns when all are
    // done. Items of one batch must touch disjoint state; `work` must not throw.
    void Run(size_t items, const std::function<void(size_t item, unsigned lane)>& work);

  private:
    using Work = std::function<void(size_t, unsigned)>;

    void Serve(const std::stop_token& stop, unsigned lane);
    void TakeItems(const Work& work, size_t items, unsigned lane);

    Mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable finished_;
    const Work* work_ GUARDED_BY(mutex_) = nullptr;
    size_t items_ GUARDED_BY(mutex_) = 0;
    std::atomic<size_t> next_{0};
    uint64_t batch_ GUARDED_BY(mutex_) = 0;
    unsigned working_ GUARDED_BY(mutex_) = 0;
    std::vector<std::jthread> threads_;
};

}  // namespace velmor
