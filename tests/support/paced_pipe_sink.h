#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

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

    PacedPipeSink(PulseAudioServer& server, uint32_t sampleRate);
    ~PacedPipeSink();
    PacedPipeSink(const PacedPipeSink&) = delete;
    PacedPipeSink& operator=(const PacedPipeSink&) = delete;

    bool Ready() const { return ready_; }
    // Takes one block out of the pipe; false when none came within `limit`.
    bool TakeBlock(std::chrono::milliseconds limit = std::chrono::seconds(10));

  private:
    TempDir folder_;
    int fd_ = -1;
    bool ready_ = false;
};

}  // namespace velmor::test
