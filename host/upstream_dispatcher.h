#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "capture/host_stream_state.h"
#include "capture/privacy_overlays.h"
#include "clipboard/clipboard_payload.h"
#include "foundation/activity_journal.h"
#include "host/elevation_question.h"
#include "host/host_connection_state.h"
#include "host/host_connections.h"
#include "host/remote_interaction_queue.h"
#include "host/viewer_stream_control.h"
#include "media/call_service.h"
#include "protocol/session_sender.h"
#include "protocol/session_stream_reader.h"

namespace velmor {

// This host's name and organisation as it introduces itself to viewers (UTF-8, at most
// 192 bytes each), and its device ID (0: not told).
struct HostIdentityText {
    std::string name;
    std::string organisation;
    uint32_t deviceId = 0;
};

// Everything one connection's upstream reader works with.
struct UpstreamContext {
    int socket = -1;
    // Names the connection (its viewer's address or device ID) in log lines.
    std::string tag;
    HostConnectionState& state;
    // Queues messages to the viewer; never waits for it.
    SessionSender& sender;
    // Reads from the viewer (the encrypted channel).
    ReadExactly read;
    ViewerStreamControl& stream;
    // Where the viewer's stream profile, video and zstd declarations are recorded.
    HostStreamState& streamState;
    // Where the viewer's input and actions go to be carried out.
    RemoteInteractionQueue& interactions;
    // Where the connection is listed as a meeting guest once it declares itself one.
    HostConnections& connections;
    // The call the viewer joins as a member.
    media::CallService& calls;
    // What the user is told of the viewer's arrival as a meeting guest, its leaving and
    // the files it copied.
    ActivityJournal& activity;
    // The host's privacy mode, which the viewer turns on and off.
    hostprivacy::PrivacyOverlays& privacy;
    std::function<HostIdentityText()> hostIdentity;
    // Asks the local user whether the viewer may have elevated rights, with the question
    // to show, until `stillWanted` says no more; true when allowed. Without it every
    // request counts as declined. Called on a thread of its own, while input flows.
    ElevationQuestion::Ask askElevation;
    // Takes each clipboard payload the viewer finished, in "CLIP" messages or as input,
    // for the clipboard; it must not wait for the clipboard. Without it they are read and
    // dropped.
    std::function<void(ClipboardPayload)> applyClipboard = nullptr;
    // The viewer as the clipboard sync tells peers apart.
    uint64_t clipboardPeerId = 0;
    // The viewer is this machine itself (a mirror): the local mouse and keyboard already
    // control it, so its input is not injected, where it would fight them.
    bool fromThisMachine = false;
    // Told whether the viewer keeps the clipboard through a cut, with its mark of the last
    // copy it read in their last session: yes on its word, no once it announced its
    // video codecs without it (it says so before them, right after admission).
    std::function<void(bool catchesUp, uint32_t lastRead)> clipboardCatchUp = nullptr;
    // Told of each receipt the viewer sends for a copy this host's clipboard sent it.
    std::function<void(uint32_t receipt)> clipboardReceived = nullptr;
};

// The upstream half of a host connection: reads every message the viewer sends and acts
// on it, until the stream ends or fails, the connection's running flag clears or the
// application quits. `peerName` is the viewer's name as authorised; `identityGiven` says
// whether the viewer introduced itself, and then this host answers with its own.
void InputRecvLoop(UpstreamContext& context, std::string peerName, bool identityGiven);

}  // namespace velmor
