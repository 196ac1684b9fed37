#pragma once

#include "clipboard/clipboard_sync.h"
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
    HostService(media::CallService& callService, ClipboardSync& clipboardSync)
        : calls(callService), clipboard(clipboardSync) {}
    HostService(const HostService&) = delete;
    HostService& operator=(const HostService&) = delete;

    // The calls and media side, which the host's call members join and the viewers'
    // voices are played by; it outlives this.
    media::CallService& calls;
    // This machine's clipboard as the viewers see it; it outlives this.
    ClipboardSync& clipboard;
    // What a viewer's secret is judged against.
    sessionauth::TemporaryAccessCode accessCode;
    sessionauth::PeerLockout lockout;
    // The host's system audio, captured once for every viewer that has audio on.
    hostaudio::AudioBroadcaster screenAudio;
    // Before the engine, whose interaction thread answers viewers through them.
    HostConnections connections;
    HostBroadcastEngine engine{connections, screenAudio, clipboard};
};

}  // namespace velmor
