#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "foundation/activity_journal.h"
#include "media/audio/audio_broadcaster.h"
#include "platform/wake_signal.h"
#include "protocol/session_sender.h"

namespace velmor {

// What one connection's audio push loop works with; everything outlives the loop.
struct AudioPushContext {
    const std::string& tag;
    const platform::RunFlag& running;
    // The viewer wants the host's audio.
    const std::atomic<bool>& audioOn;
    SessionSender& sender;
    // The host's system audio, which the loop subscribes to.
    hostaudio::AudioBroadcaster& screenAudio;
    // Whether some call member's microphone is on: the host's screen audio is then
    // held back so the member does not hear itself echoed. Empty: never.
    std::function<bool()> anyRemoteMicOn;
    // Whether the viewer is kept from the host's sound, as a meeting guest the host does
    // not present to is. Empty: never.
    std::function<bool()> withheld;
    // Where this computer's user reads that its sound cannot be captured, and that it
    // can again. None: the log only.
    ActivityJournal* activity = nullptr;
};

// Thread body: sends the host's system audio as "AUDO" messages while the viewer has
// audio on and is not kept from it, until the connection ends or a send fails. When the
// sound cannot be captured (no sound server yet, or it dropped the stream) and when it
// can again, the viewer is told once with a HostSound notice, and so is this computer's
// activity.
void AudioPushLoop(const AudioPushContext& context);

}  // namespace velmor
