#pragma once

#include <cstdint>
#include <string>

#include "media/call_state.h"

namespace velmor {

// The name `state`'s roster gives a participant; empty when it lists none with that id.
std::wstring ParticipantName(const call::CallState& state, uint16_t id);

// Appends a line this machine sent, stamped `timeMs`, to its own chat at once, under the
// name the roster gives the sender; `pending` while its host has not confirmed it.
void EchoChat(call::CallState& state, uint16_t senderId, const std::wstring& text, uint64_t timeMs,
              bool pending);

}  // namespace velmor
