#pragma once

#include "media/audio/aec_reference.h"
#include "media/audio/own_playback.h"

namespace velmor::audio {

// What this process's players put out on the default output: the mix the microphone
// hears, which the echo canceller takes out again, and until when it is audible, which
// the system-audio capture mutes itself for. The calls service owns the one its players
// write and hands it to the microphone's echo canceller and the host's system-audio
// capture; a test builds its own.
struct Loudspeaker {
    AecReference reference;
    OwnPlayback playback;
};

}  // namespace velmor::audio
