/*
 * Only meeting guests are withheld: those without a live participant id, or those that may show
 * shares (or have not reported their devices) while someone presents.
 */
#include "host/withheld_desktop.h"

namespace velmor {

bool DesktopWithheld(const HostConnectionState& state, const hostcall::CallRegistry& calls) {
    if (!state.meeting) {
        return false;
    }
    const uint16_t id = state.participantId;
    return id == 0 || !calls.IsParticipant(id) ||
           ((state.shareCapable || !state.callDevicesKnown) && calls.PresenterId() != 0);
}

}  // namespace velmor
