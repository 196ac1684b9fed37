#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "media/call_media_decoder.h"
#include "media/call_state.h"
#include "protocol/call_roster_message.h"

namespace velmor::call {

// Brings a viewer session's own call state in line with a roster its host sent:
// participants listed (the entry with the receiver's id marked as self) with their
// flags, those gone removed with their streams, camera streams of cameras switched off
// forgotten, and on a new presenter the old share picture and share stream dropped.
// Returns the ids the roster added. A sender whose camera reaches the call asks its
// camera broadcaster for a keyframe when this is not empty, so a newcomer decodes
// every relayed camera at once instead of waiting for the next periodic keyframe.
std::vector<uint16_t> ApplyRoster(const CallRosterHeader& header,
                                  std::span<const CallRosterEntry> entries, CallState& state,
                                  CallMediaDecoder& decoder);

}  // namespace velmor::call
