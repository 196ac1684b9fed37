#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/wire_bytes.h"

namespace velmor {

// Magics of the call messages. All but "AUDO" are four-character constants, so their
// wire bytes are the name reversed ('CALL' travels as 4C 4C 41 43).
inline constexpr uint32_t kMagicCallRoster = FourCharMagic("CALL");
inline constexpr uint32_t kMagicCamera = FourCharMagic("CAM ");
inline constexpr uint32_t kMagicShare = FourCharMagic("SHR ");
inline constexpr uint32_t kMagicMic = FourCharMagic("MIC ");
inline constexpr uint32_t kMagicAudio = SpelledMagic("AUDO");
inline constexpr uint32_t kMagicChat = FourCharMagic("CHT!");

static_assert(kMagicCallRoster == 0x43414C4C);
static_assert(kMagicCamera == 0x43414D20);
static_assert(kMagicShare == 0x53485220);
static_assert(kMagicMic == 0x4D494320);
static_assert(kMagicAudio == 0x4F445541);
static_assert(kMagicChat == 0x43485421);

// The host and fifteen members.
inline constexpr size_t kMaxCallParticipants = 16;
// Participant id that names nobody (the presenter field).
inline constexpr uint16_t kNoParticipant = 0xFFFF;

inline constexpr uint32_t kMaxCameraPayloadBytes = 524288;
inline constexpr uint32_t kMaxSharePayloadBytes = 2097152;
inline constexpr uint32_t kMaxOpusPayloadBytes = 8192;
inline constexpr uint32_t kMaxChatTextBytes = 2048;

}  // namespace velmor
