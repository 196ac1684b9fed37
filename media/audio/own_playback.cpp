#include "media/audio/own_playback.h"

#include <atomic>

namespace velmor::audio {
namespace {

// Process-wide because the loudspeaker is: the microphone hears whatever any of this
// process's players play.
std::atomic<int64_t> g_audibleUntilNs{0};

}  // namespace

void NoteOwnPlaybackAudibleUntil(int64_t steadyNs) {
    int64_t current = g_audibleUntilNs.load();
    while (current < steadyNs && !g_audibleUntilNs.compare_exchange_weak(current, steadyNs)) {
    }
}

bool OwnPlaybackAudibleAt(int64_t steadyNs) {
    return steadyNs < g_audibleUntilNs.load();
}

}  // namespace velmor::audio
