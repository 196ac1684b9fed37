#pragma once

#include <cstdint>
#include <optional>

namespace velmor::platform {

// A picture that shows a participant id so that a test can tell, after a lossy round
// trip through an encoder, whose camera a decoded picture came from: a 5 x 4 grid of
// dark and light cells holding the id's 16 bits and a 4-bit check. The brightness
// drifts with the frame number so consecutive pictures differ.
void DrawParticipantPattern(uint16_t participantId, uint32_t frameNumber, uint8_t* bgra, int width,
                            int height);

// The id a picture shows, or nothing when its cells do not read as a pattern.
std::optional<uint16_t> ReadParticipantPattern(const uint8_t* bgra, int width, int height);

}  // namespace velmor::platform
