#pragma once

#include <cstdint>

namespace velmor::audio {

// Until when this process's own players are audible on the default output. The
// monitor of that output, which system-audio capture records, carries them too; the
// capture mutes while they play so a viewer's audio or a call's voices are not sent
// back out as the host's screen audio. Any thread.
void NoteOwnPlaybackAudibleUntil(int64_t steadyNs);
bool OwnPlaybackAudibleAt(int64_t steadyNs);

}  // namespace velmor::audio
