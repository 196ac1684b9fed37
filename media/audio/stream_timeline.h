#pragma once

#include <cstdint>

namespace velmor::audio {

// Steady-clock times of consecutive chunks of one audio stream. Each chunk's time can
// be estimated from the device latency, but the estimate wanders and, with a server
// that reports in whole blocks, jumps by a block now and then; the echo canceller needs
// the chunks end to end at a steady offset. So the timeline counts the stream's own
// length from its first chunk and only starts again at the estimate when the two stay
// apart by more than the tolerance for several chunks in a row (a stall, a restart).
class StreamTimeline {
  public:
    static constexpr int64_t kToleranceNs = 15'000'000;
    static constexpr int kChunksApartBeforeRestart = 10;

    // The start of a chunk of `durationNs` whose start was estimated at `estimateNs`.
    int64_t Place(int64_t estimateNs, int64_t durationNs) {
        const int64_t offset = estimateNs - nextNs_;
        const bool apart = offset >= kToleranceNs || offset <= -kToleranceNs;
        chunksApart_ = apart ? chunksApart_ + 1 : 0;
        const bool restart = !started_ || chunksApart_ >= kChunksApartBeforeRestart;
        const int64_t start = restart ? estimateNs : nextNs_;
        if (restart)
            chunksApart_ = 0;
        started_ = true;
        nextNs_ = start + durationNs;
        return start;
    }

  private:
    bool started_ = false;
    int chunksApart_ = 0;
    int64_t nextNs_ = 0;
};

}  // namespace velmor::audio
