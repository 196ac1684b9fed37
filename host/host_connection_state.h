#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace velmor {

// What one host connection shares with its helper threads. It lives as long as the
// connection, and every thread that uses it is joined before it goes away.
struct HostConnectionState {
    // Cleared at teardown; every helper loop ends on it.
    std::atomic<bool> running{true};
    // The viewer's tab is in the foreground (full-rate stream) or not (a trickle).
    std::atomic<bool> tabVisible{true};
    // Steady ms of the last bytes read from the viewer; the sender ends a silent session.
    std::atomic<int64_t> lastUpstreamMs{platform::SteadyNowMs()};
    // This connection feeds the acknowledgement telemetry (one connection at a time).
    bool telemetryOwner = false;
    std::atomic<bool> audioOn{false};
    std::atomic<bool> cursorOn{false};
    // The viewer is a watch-only meeting guest.
    std::atomic<bool> meeting{false};
    // The meeting guest can show a shared screen.
    std::atomic<bool> shareCapable{false};
};

}  // namespace velmor
