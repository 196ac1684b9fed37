#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "tests/support/hang_limit.h"
#include "tests/support/pulse_audio_server.h"
#include "tests/support/temp_dir.h"

namespace velmor::test {

// A default output the test drains itself: a pipe sink (signed 16-bit mono) whose pipe
// holds one page, so the server renders one page of sound each time the test takes the
// last, and never more. Whoever plays into it goes exactly as fast as the test reads.
class PacedPipeSink {
  public:
    // The server renders a block the size of the page the pipe holds.
    static constexpr size_t kBlockBytes = 4096;

    enum class Block { kNoneCame, kSilent, kSounding };

    PacedPipeSink(PulseAudioServer& server, uint32_t sampleRate);
    // Unloads the sink, so a stream still playing into it is let go (moved to the next
    // output) rather than left blocked on a pipe nobody drains.
    ~PacedPipeSink();
    PacedPipeSink(const PacedPipeSink&) = delete;
    PacedPipeSink& operator=(const PacedPipeSink&) = delete;

    bool Ready() const { return ready_; }
    // Takes one block out of the pipe and says whether it carried any sound.
    Block TakeBlock(std::chrono::milliseconds limit = kHangLimit);
    // Says whether the server has rendered the next block yet, and whether it sounds,
    // without taking it: the server renders no further until the test takes it.
    Block PeekBlock();

  private:
    static Block Classify(const char* block);

    PulseAudioServer& server_;
    TempDir folder_;
    int fd_ = -1;
    // A pipe of the test's own that a peek copies the sink's block into.
    int peekRead_ = -1;
    int peekWrite_ = -1;
    bool ready_ = false;
};

}  // namespace velmor::test
