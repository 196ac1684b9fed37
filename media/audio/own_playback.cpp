/*
 * Keeps the latest audible-until time any thread reports, raising it by compare-and-swap and never
 * lowering it.
 */
#include "media/audio/own_playback.h"

namespace velmor::audio {

void OwnPlayback::NoteAudibleUntil(int64_t steadyNs) {
    int64_t current = audibleUntilNs_.load();
    while (current < steadyNs && !audibleUntilNs_.compare_exchange_weak(current, steadyNs)) {
    }
}

bool OwnPlayback::AudibleAt(int64_t steadyNs) const {
    return steadyNs < audibleUntilNs_.load();
}

}  // namespace velmor::audio
