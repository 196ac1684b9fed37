#pragma once

#include "capture/privacy_overlays.h"
#include "host/broadcast_engine.h"
#include "host/host_connections.h"
#include "host/peer_lockout.h"
#include "host/temporary_access_code.h"
#include "media/audio/audio_broadcaster.h"
#include "media/call_service.h"

namespace velmor {

// What the host side of the process keeps from start-up to quit, for every viewer
// connection it serves: the application builds one and hands it to each connection by
// reference; a test builds its own.
struct HostService {
    // Privacy mode blacks the monitors out through `blanker`; without one, through the
    // display server's when first turned on.
    explicit HostService(media::CallService& callService,
                         std::unique_ptr<platform::DisplayBlanker> blanker = nullptr)
        : calls(callService), privacy(std::move(blanker)) {}
    HostService(const HostService&) = delete;
    HostService& operator=(const HostService&) = delete;

    // The calls and media side, which the host's call members join and the viewers'
    // voices are played by; it outlives this.
    media::CallService& calls;
    // What a viewer's secret is judged against.
    sessionauth::TemporaryAccessCode accessCode;
    sessionauth::PeerLockout lockout;
    // The host's system audio, captured once for every viewer that has audio on; silent
    // while the calls service's players are audible.
    hostaudio::AudioBroadcaster screenAudio{calls.loudspeaker.playback};
    // Privacy mode, which viewers turn on and off while the engine's capture runs.
    hostprivacy::PrivacyOverlays privacy;
    // Before the engine, whose interaction thread answers viewers through them.
    HostConnections connections;
    HostBroadcastEngine engine{connections, screenAudio, privacy};
};

}  // namespace velmor
