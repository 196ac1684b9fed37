#pragma once

#include <cstdint>
#include <initializer_list>

#include "capture/host_stream_state.h"
#include "foundation/activity_journal.h"
#include "protocol/input_packet.h"

namespace velmor {

// Injects one input packet from `viewer` (its connection's key) into the local desktop:
// pointer, buttons, wheels, keys, typed characters; a pointer event is recorded in
// `pointer` for the capture. Nothing happens while the desktop refuses synthetic input.
void InjectRemoteInput(const InputPacket& packet, uint64_t viewer, RemotePointer& pointer);

// Presses `keysym` while the chord's modifier keysyms are held, then lets go of the
// modifiers it had to press; modifiers a viewer already holds stay held.
void PressChord(uint32_t keysym, std::initializer_list<uint32_t> modifiers);

// Releases the buttons and keys `viewer` pressed and still holds, so nothing stays
// pressed after its connection ends; those another viewer also holds stay down.
void ReleaseHeldRemoteInput(uint64_t viewer);

// Releases everything injected for any viewer (the pipeline stopped).
void ReleaseAllHeldRemoteInput();

// The first check whether the desktop accepts synthetic input; runs once per process,
// whichever of start-up or the remote-interaction loop comes first. A refusal is told
// to the user through `activity`.
void PrimeRemoteInputPermissions(ActivityJournal& activity);

// Checks again whether synthetic input is accepted and records it; true when it just
// became accepted, which is told through `activity`.
bool RecheckRemoteInputPermission(ActivityJournal& activity);

}  // namespace velmor
