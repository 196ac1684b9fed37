#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"
#include "platform/wake_signal.h"

namespace velmor {

// Why this host's side of an admitted session ended, as far as it knows.
enum class HostSessionEnd : uint8_t {
    kUnknown,
    kViewerLeft,    // the viewer closed the connection, or it broke
    kViewerSilent,  // nothing came from the viewer for the silence limit
    kBadMessage,    // the viewer sent what this host cannot take
    kEndedHere,     // this host ended it (its window, a meeting's end)
    kHostQuitting,
};

// What one host connection shares with its helper threads. It lives as long as the
// connection, and every thread that uses it is joined before it goes away.
struct HostConnectionState {
    // Cleared at teardown; every helper loop ends on it, and its pauses end at once.
    platform::RunFlag running{true};
    // Announced when the reader took what the connection's other threads wait for (an
    // acknowledgement, the viewer's stream profile or video codecs) and when the
    // connection ends.
    platform::WakeSignal heardFromViewer;
    // The viewer's tab is in the foreground (full-rate stream) or not (a trickle).
    std::atomic<bool> tabVisible{true};
    // Steady ms of the last bytes read from the viewer; the sender ends a silent session.
    std::atomic<int64_t> lastUpstreamMs{platform::SteadyNowMs()};
    // This connection feeds the acknowledgement telemetry (one connection at a time; the
    // broadcast engine moves it to another whose viewer keeps up better).
    std::atomic<bool> telemetryOwner{false};
    // The viewer reaches this host through the relay.
    bool viaRelay = false;
    std::atomic<bool> audioOn{false};
    std::atomic<bool> cursorOn{false};
    // The viewer is a watch-only meeting guest.
    std::atomic<bool> meeting{false};
    // The viewer's id in the host's call; 0 while it holds none.
    std::atomic<uint16_t> participantId{0};
    // The meeting guest can show a shared screen.
    std::atomic<bool> shareCapable{false};
    // The viewer has told its call devices, and so whether it can show a shared screen.
    std::atomic<bool> callDevicesKnown{false};
    // The first reason noted wins: what follows from it (the socket shut down, the other
    // threads' failed reads and sends) is not the reason.
    std::atomic<HostSessionEnd> end{HostSessionEnd::kUnknown};
    void NoteEnd(HostSessionEnd why) {
        HostSessionEnd unknown = HostSessionEnd::kUnknown;
        end.compare_exchange_strong(unknown, why);
    }
    // The viewer said its user ended the session (its SessionEnding code came).
    std::atomic<bool> viewerEnded{false};
    // Neither person ended the session, as far as this host knows: it went silent, or
    // closed without a word, as a viewer that gave the session up does. What the
    // clipboard keeps for the viewer's next session follows from it.
    bool EndedByCut() const {
        const HostSessionEnd why = end;
        return !viewerEnded &&
               (why == HostSessionEnd::kViewerSilent || why == HostSessionEnd::kViewerLeft);
    }
};

}  // namespace velmor
