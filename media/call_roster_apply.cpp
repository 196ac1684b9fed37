/*
 * Reconciles a viewer's CallState with a host roster in three passes: it drops participants the
 * roster no longer lists, adds or refreshes each listed entry, then switches the presenter. The
 * ids that were newly added are collected and returned.
 */
#include "media/call_roster_apply.h"

#include <algorithm>

#include "foundation/utf8_text.h"

namespace velmor::call {

std::vector<uint16_t> ApplyRoster(const CallRosterHeader& header,
                                  std::span<const CallRosterEntry> entries, CallState& state,
                                  CallMediaDecoder& decoder) {
    const auto listed = [&](uint16_t id) {
        return std::any_of(entries.begin(), entries.end(), [id](const CallRosterEntry& entry) {
            return entry.participantId == id;
        });
    };
    // Participants() returns a copy, so removing rows inside this loop does not disturb the
    // iteration.
    for (const auto& row : state.Participants()) {
        if (!listed(row.id)) {
            state.RemoveParticipant(row.id);
            decoder.Forget(row.id);
            decoder.ForgetShare(row.id);
        }
    }
    std::vector<uint16_t> added;
    for (const CallRosterEntry& entry : entries) {
        const uint16_t id = entry.participantId;
        // This is checked before the upsert below, which would otherwise make every id look
        // present.
        if (!state.HasParticipant(id)) {
            added.push_back(id);
        }
        const auto name = entry.Name();
        state.UpsertParticipant(id, Utf8ToWideBounded(name.data(), name.size()),
                                id == header.yourId);
        state.SetDeviceState(id, entry.micOn, entry.cameraOn);
        if (!entry.cameraOn) {
            decoder.Forget(id);
        }
    }
    const uint16_t previousPresenter = state.Presenter();
    // An unchanged presenter keeps its share picture and stream.
    if (previousPresenter != header.presenterId) {
        state.ClearShareFrame();
        decoder.ForgetShare(previousPresenter);
        state.SetPresenter(header.presenterId);
    }
    return added;
}

}  // namespace velmor::call
