#pragma once

#include <atomic>
#include <cstdint>

namespace velmor::audio {

// Until when this process's own players are audible on the default output. The
// monitor of that output, which system-audio capture records, carries them too; the
// capture mutes while they play so a viewer's audio or a call's voices are not sent
// back out as the host's screen audio. Any thread.
class OwnPlayback {
  public:
    void NoteAudibleUntil(int64_t steadyNs);
    bool AudibleAt(int64_t steadyNs) const;

  private:
    std::atomic<int64_t> audibleUntilNs_{0};
};

}  // namespace velmor::audio
