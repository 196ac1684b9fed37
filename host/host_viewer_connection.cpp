#include "host/host_viewer_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "base/logger.h"
#include "clipboard/clipboard_apply_worker.h"
#include "clipboard/clipboard_exchange.h"
#include "clipboard/oversized_copy.h"
#include "foundation/crypto/secure_channel.h"
#include "foundation/peer_admission_scope.h"
#include "foundation/process_state.h"
#include "foundation/settings.h"
#include "host/audio_push_loop.h"
#include "host/broadcast_engine.h"
#include "host/clipboard_push_loop.h"
#include "host/cursor_push_loop.h"
#include "host/files_refusal_report.h"
#include "host/heap_return.h"
#include "host/host_connections.h"
#include "host/host_screens.h"
#include "host/hosted_sessions.h"
#include "host/peer_path.h"
#include "host/sender_loop.h"
#include "host/session_auth.h"
#include "host/upstream_dispatcher.h"
#include "host/withheld_desktop.h"
#include "media/call_registry.h"
#include "platform/clock.h"
#include "platform/peer_end_wait.h"
#include "protocol/identity_message.h"
#include "protocol/input_packet.h"
#include "protocol/notice_messages.h"
#include "protocol/session_connection.h"

namespace velmor {
namespace {

constexpr int kSendBufferBytes = 4'194'304;
constexpr int64_t kCapabilityWaitNs = 249'999'999;

void TuneSocket(int socket) {
    const int one = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof(kSendBufferBytes));
}

// The viewer's capabilities (stream profile and video codec) arrive right after
// admission; serving starts once both came or after 250 ms.
void WaitForCapabilities(const HostConnectionState& state, const HostStreamState& stream,
                         uint64_t profileSeq, uint64_t codecSeq) {
    state.heardFromViewer.WaitUntil(platform::SteadyNowNs() + kCapabilityWaitNs, [&] {
        return !g_appRunning || !state.running ||
               (stream.profileHandshakeSeq != profileSeq &&
                stream.videoCodecHandshakeSeq != codecSeq);
    });
}

// Every helper loop of the connection ends, and none waits out a pause first.
void EndConnection(HostConnectionState& state, HostBroadcastEngine& engine) {
    state.running = false;
    state.heardFromViewer.Notify();
    engine.Latch().WakeSenders();
}

// This host as the viewer shows it: the settings' display name and organisation, the
// computer's name when no display name is set, and its device ID.
HostIdentityText HostIdentity(const HostService& host) {
    HostIdentityText identity;
    settings::IdentityUtf8(identity.name, identity.organisation);
    identity.deviceId = host.deviceId;
    return identity;
}

// Where the viewer connects from, as the person at this machine is shown it: its
// address, except for a relayed viewer, whose address is the relay's; the relay names
// that viewer by its device ID in the connection's tag ("viewer 123 456 789 (relay)").
std::string ViewerOrigin(const std::string& tag, bool viaRelay, const std::string& address) {
    constexpr std::string_view kPrefix = "viewer ";
    if (viaRelay) {
        return tag.starts_with(kPrefix) ? tag.substr(kPrefix.size()) : tag;
    }
    return address.empty() ? std::string("an unknown address") : address;
}

// What the person at this host reads when a session it served is over.
std::string SessionEndLine(HostSessionEnd why, const std::string& who) {
    switch (why) {
        case HostSessionEnd::kViewerLeft:
            return "[Host] " + who + " left the session, or the connection to it broke.";
        case HostSessionEnd::kViewerSilent:
            return "[Host] Ended the session with " + who + ": nothing came from it for " +
                   std::to_string(kViewerSilenceLimitMs / 1000) + " s.";
        case HostSessionEnd::kBadMessage:
            return "[Host] Ended the session with " + who +
                   ": it sent a message this computer cannot take.";
        case HostSessionEnd::kEndedHere:
            return "[Host] Ended the session with " + who + " from here.";
        case HostSessionEnd::kHostQuitting:
            return "[Host] The session with " + who + " ended: Velmor Remote is quitting.";
        case HostSessionEnd::kUnknown:
            break;
    }
    return "[Host] The session with " + who + " ended.";
}

void JoinLogged(std::thread& thread, const std::string& tag, const char* what) {
    if (thread.joinable()) {
        thread.join();
        common::Logger::GetCoreLogger()->debug("{}: teardown - {} joined.", tag, what);
    }
}

// The viewer as the host's clipboard tells its sessions apart: by the key it proved in
// the handshake, which lasts as long as its program runs, so a session it dials again
// after a cut finds what this one left.
std::string ViewerClipboardKey(const crypto::PublicKey& viewerKey) {
    return "viewer:" + std::string(viewerKey.begin(), viewerKey.end());
}

void ServeAdmittedViewer(HostService& host, SessionConnection& connection, const std::string& tag,
                         bool viaRelay, const sessionauth::Decision& decision,
                         const std::string& clipboardKey) {
    const int socket = connection.Socket();
    auto log = common::Logger::GetCoreLogger();
    HostBroadcastEngine& engine = host.engine;

    const std::string address = PeerAddress(socket);
    const PeerPathClass path = ClassifyPeerPath(address);
    log->info("{}: peer path classified as {} (peer {}).", tag, PeerPathName(path),
              address.empty() ? "?" : address);
    engine.Paths().CountIn(path);
    const bool fromThisMachine =
        !address.empty() && IsLoopbackPeer(address, host.addresses.Current().all);
    if (fromThisMachine) {
        log->info(
            "[INPUT] Loopback (mirror) session - remote input injection disabled; the local mouse "
            "and keyboard already control this machine.");
    }

    HostConnectionState state;
    engine.ClaimTelemetryOwner(state.telemetryOwner);
    state.viaRelay = viaRelay;
    const std::string peerName = PeerDisplayName(decision.callerName, decision.organisation);
    HostStreamState& stream = engine.StreamState();
    const uint64_t profileSeq = stream.profileHandshakeSeq;
    const uint64_t codecSeq = stream.videoCodecHandshakeSeq;

    SessionSender& sender = connection.Sender();
    const LiveConnectionScope live(host.connections, socket, sender, &state);
    const HostedSessionScope shown(host.hosted, socket, peerName,
                                   ViewerOrigin(tag, viaRelay, address));
    ClipboardExchange clipboard(host.clipboard, clipboardKey);
    const uint64_t clipboardPeer = clipboard.PeerId();
    const std::string viewerName = peerName.empty() ? tag : peerName;
    // Declared before the reader that feeds it, so it is joined after the reader.
    ClipboardApplyWorker clipboardApply(
        clipboard, FilesRefusalReport(host.connections, host.activity, socket, viewerName));
    UpstreamContext upstream{
        socket,
        tag,
        state,
        sender,
        connection.Reader(),
        engine,
        stream,
        engine.Interactions(),
        host.connections,
        host.calls,
        host.activity,
        host.privacy,
        [&host] { return HostIdentity(host); },
        [&host](const std::string& who, const std::function<bool()>& stillWanted) {
            return sessionauth::PromptElevationConsent(*host.desktop.localPrompts,
                                                       host.guardedAreas, who, stillWanted);
        },
        [&](ClipboardPayload payload) {
            if (const auto receipt = clipboard.Received(payload)) {
                sender.Send(EncodeNotice(NoticeCode::ClipboardReceived, *receipt));
            }
            clipboardApply.Submit(std::move(payload));
        },
        clipboardPeer,
        fromThisMachine,
        [&clipboard](bool catchesUp, uint32_t lastRead) {
            clipboard.PeerCatchesUp(catchesUp, lastRead);
        },
        [&clipboard](uint32_t receipt) { clipboard.PeerReceived(receipt); }};
    std::promise<void> readerEnded;
    std::future<void> readerEnd = readerEnded.get_future();
    std::thread reader([&] {
        InputRecvLoop(upstream, peerName, decision.identityGiven);
        state.NoteEnd(g_appRunning ? HostSessionEnd::kViewerLeft : HostSessionEnd::kHostQuitting);
        // A viewer whose stream ended is gone: the sender need not wait out the silence.
        EndConnection(state, engine);
        readerEnded.set_value();
    });

    WaitForCapabilities(state, stream, profileSeq, codecSeq);
    engine.StartForNewViewer(viaRelay);
    const uint64_t keyframesBeforeRequest = stream.keyframesPublished;
    engine.RequestKeyframe(kNoFrameIntact);
    // A fresh frame for the newcomer rather than one that waits for someone else.
    engine.Latch().MarkTaken();
    engine.Capture().NoteViewerVideoSent(static_cast<uint64_t>(socket), 0);

    const hostcall::CallRegistry& callRegistry = host.calls.hostCall.registry;
    const auto withheld = [&state, &callRegistry] { return DesktopWithheld(state, callRegistry); };
    const AudioPushContext audioPush{
        tag,      state.running,    state.audioOn,
        sender,   host.screenAudio, [&callRegistry] { return callRegistry.AnyRemoteMicOn(); },
        withheld, &host.activity};
    ClipboardPushContext clipboardPush{tag,
                                       state.running,
                                       state.meeting,
                                       sender,
                                       clipboard,
                                       stream,
                                       host.desktop.startsWithSession};
    clipboardPush.keyframesBeforeRequest = keyframesBeforeRequest;
    clipboardPush.hostScreens = [seen = kNoScreensSeen]() mutable {
        return HostScreensIfChanged(seen);
    };
    clipboardPush.copyNotSent = [&host, &viewerName](const OversizedCopy& copy) {
        host.activity.Append(CopyNotSentLine(copy, viewerName));
    };
    std::thread clipboardPusher([&] { ClipboardPushLoop(clipboardPush); });
    std::thread audio([&] { AudioPushLoop(audioPush); });
    const CursorPushContext cursorPush{tag,    state.running, state.cursorOn,
                                       sender, stream.cursor, withheld};
    std::thread cursor([&] { CursorPushLoop(cursorPush); });

    SenderContext senderContext{socket, tag, state, sender, engine, callRegistry};
    SenderLoop(senderContext);

    engine.Capture().RemoveViewerVideo(static_cast<uint64_t>(socket));
    EndConnection(state, engine);
    // An end this host chose (a meeting's) lets the viewer read to it: the socket keeps
    // its receiving side until the viewer closes (see DiscardUntilPeerCloses), at most
    // as long as a message may take to be written. Every other end shuts the socket down
    // at once, which ends the reader and every push loop waiting on a send.
    const bool lingering = g_appRunning && sender.Refusing() && !sender.Closed();
    // A send that failed is the viewer gone as well: the reader, which ends on it too,
    // says how.
    if (!g_appRunning || lingering) {
        state.NoteEnd(lingering ? HostSessionEnd::kEndedHere : HostSessionEnd::kHostQuitting);
    }
    const auto lingerUntil = std::chrono::steady_clock::now() + SessionSender::kSendDeadline;
    if (!lingering || readerEnd.wait_until(lingerUntil) != std::future_status::ready) {
        connection.Close();
    }
    log->info("{}: session teardown - joining helper threads.", tag);
    log->info("{}: the largest message sent was {} KB.", tag, sender.LargestMessage() / 1024);
    JoinLogged(reader, tag, "input receiver");
    // Buttons and modifiers this viewer still holds would stay down on the host, and
    // its queued input would act for a viewer that is gone: the release replaces it, at
    // once, before anything that waits on the desktop's clipboard. When the pipeline
    // stops instead, stopping releases everything.
    engine.Interactions().Leave(static_cast<uint64_t>(socket));
    JoinLogged(clipboardPusher, tag, "clipboard push");
    JoinLogged(audio, tag, "audio push");
    JoinLogged(cursor, tag, "cursor push");
    // What the viewer sent before it left still reaches the clipboard, before the session
    // is remembered as having ended there. A viewer that went silent, or left without its
    // end notice, was cut off: what is copied here meanwhile goes to it when it dials again.
    clipboardApply.Finish();
    clipboard.End(state.EndedByCut());
    engine.ReleaseTelemetryOwner(state.telemetryOwner);
    engine.ReleaseViewer();
    engine.Paths().CountOut(path);
    if (lingering) {
        platform::DiscardUntilPeerCloses(socket, lingerUntil);
    }
    log->info("{}: session teardown complete - host still listening.", tag);
    host.activity.Append(SessionEndLine(state.end.load(), viewerName));
}

}  // namespace

void RunHostViewerConnection(HostService& host, int socket, const char* tag, bool viaRelay) {
    LimitHeapArenas();
    TuneSocket(socket);
    auto channel = std::make_unique<SecureChannel>();
    if (!channel->Handshake(socket, /*initiator=*/false, tag)) {
        LogAboutPeer(common::LogLevel::kWarn, "{}: refused - encrypted handshake failed.", tag);
        ReturnFreedHeap();
        return;
    }
    {
        HostConnScope listed(host.connections, socket);
        host.engine.StreamState().bulkTransferHoldUntilMs = 0;
        const sessionauth::Decision decision = sessionauth::AuthorizeInbound(
            {host.accessCode, host.lockout, host.knownDevices, host.admissionShared, host.activity},
            socket, *channel, tag, PeerLabel(socket, viaRelay));
        if (decision.accepted) {
            NoteThisPeerAdmitted();
            host.activity.Append("[+] Connection allowed - remote session starting.");
        } else if (decision.reason == RefusalReason::kWrongSecret) {
            // A secret was judged: the user hears of every wrong one.
            host.activity.AppendSecurity("[!] A connection request was refused.");
        } else {
            AppendActivityAboutPeer(host.activity, "[!] A connection request was refused.");
        }
        if (decision.accepted) {
            // Only an admitted viewer may reset what live viewers' streams depend on.
            host.engine.Capture().PrepareFreshViewerSession();
            const std::string clipboardKey = ViewerClipboardKey(channel->PeerStaticKey());
            SessionConnection connection(socket, std::move(channel), tag);
            ServeAdmittedViewer(host, connection, tag, viaRelay, decision, clipboardKey);
        }
    }
    ReturnFreedHeap();
}

}  // namespace velmor
