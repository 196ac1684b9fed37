#include "host/withheld_desktop.h"

namespace velmor {

bool DesktopWithheld(const HostConnectionState& state, const hostcall::CallRegistry& calls) {
    return state.meeting && (state.shareCapable || !state.callDevicesKnown) &&
           calls.PresenterId() != 0;
}

}  // namespace velmor
