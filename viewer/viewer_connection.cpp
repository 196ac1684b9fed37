/*
 * Runs one viewer session on the calling thread, from the connected dial to teardown. Once
 * OpenViewerSession succeeds, Accept marks the session streaming and authorised, records it in the
 * history, makes it active, announces capabilities and call state, and opens its tab. The picture
 * presenter, tab visibility reports and camera uplink then start, and the host's messages are read
 * until the loop ends. The session is then stopped and its sending finished, and
 * TearDownAcceptedSession closes it with the acceptance time.
 */
#include "viewer/viewer_connection.h"

#include <thread>
#include <utility>

#include "base/formatting.h"
#include "base/logger.h"
#include "foundation/connection_history.h"
#include "foundation/utf8_text.h"
#include "media/audio/players_in_use.h"
#include "platform/clock.h"
#include "viewer/tab_visibility_reports.h"
#include "viewer/video_decoder.h"
#include "viewer/viewer_camera_uplink.h"
#include "viewer/viewer_clipboard_workers.h"
#include "viewer/viewer_control_messages.h"
#include "viewer/viewer_opening.h"
#include "viewer/viewer_receive_loop.h"
#include "viewer/viewer_service.h"
#include "viewer/viewer_session_picture.h"

namespace velmor {

namespace {

// Bit flags OR'd into the codec capability packet's value. With hardware HEVC the host gets 2 |
// 0x10 = 0x12, otherwise 2 alone, so H.264 is always announced.
constexpr uint64_t kVideoCodecsH264 = 2;
constexpr uint64_t kVideoCodecsHevc = 0x10;

// Sent once at acceptance. The sound and pointer requests and the clipboard catch-up notice go out
// before the codec capabilities.
void AnnounceCapabilities(ViewerSession& session, ClipboardSync& clipboard) {
    AskForSoundAndPointer(session);
    AnnounceClipboardCatchUp(session, clipboard);
    InputPacket packet;
    packet.msg = static_cast<uint32_t>(InputControlCode::VideoCodecCaps);
    const bool hevc = VideoDecoder::SupportsHardwareCodec(VideoDecoder::kCodecHevc);
    packet.value = kVideoCodecsH264 | (hevc ? kVideoCodecsHevc : 0);
    session.SendPacket(packet);
    common::Logger::GetCoreLogger()->info(
        "[CLIENT] Announced video codec capabilities ({}) to host.",
        hevc ? "H.265 + H.264" : "H.264 only");
}

// The session's own dial goes into the history, never the text of whichever dial is
// in progress now: another dial may have started since this one.
void RecordInHistory(ViewerService& viewer, ViewerSession& session) {
    session.historyRow =
        viewer.History().Record(WidenBytes(session.HistoryTarget()), session.outcome,
                                session.meeting.load() ? ConnectionHistory::Purpose::Meeting
                                                       : ConnectionHistory::Purpose::RemoteControl);
}

// Returns the steady-clock time of acceptance.
int64_t Accept(ViewerService& viewer, const std::shared_ptr<ViewerSession>& session,
               ClipboardSync& clipboard) {
    // streaming must be set before SendCallState below, which sends nothing while it is false.
    session->streaming = true;
    session->authorised = true;
    viewer.PostConnectPhase(session->dialId, kPhaseConnected, "");
    RecordInHistory(viewer, *session);
    viewer.NotifySessionsChanged();
    const int64_t acceptedAtMs = platform::SteadyNowMs();
    viewer.Sessions().SetActive(session);
    AnnounceCapabilities(*session, clipboard);
    SendCallState(session, viewer.Sessions().ChosenStreamProfile(),
                  CallDeviceSwitchesOf(viewer.Calls().gate));
    viewer.Activity().Append("[+] Connection accepted! Opening the session tab...");
    viewer.AddSession(session);
    return acceptedAtMs;
}

}  // namespace

void RunViewerReceiveLoop(ViewerService& viewer, std::shared_ptr<ViewerSession> session,
                          std::string target, ViewerCompositor::PresentSink present,
                          ViewerMessageSinks sinks) {
    // A session that fails to open returns here, before acceptance, so none of the
    // accepted-session teardown below runs for it.
    if (!OpenViewerSession(viewer, *session, target))
        return;
    // A clipboard sync passed in the sinks takes the place of the viewer's own for this session.
    ClipboardSync& clipboardSync = sinks.clipboardSync ? *sinks.clipboardSync : viewer.Clipboard();
    const int64_t acceptedAtMs = Accept(viewer, session, clipboardSync);
    const vieweraudio::PlayersInUse audioPlayers(viewer.Calls().players);
    ReceiveTiming timing;
    ViewerSessionPicture picture(viewer, session, std::move(present), timing);
    picture.Attach(sinks);
    picture.StartPresenter();
    // Stopped and joined as this function returns.
    const std::jthread visibilityReports(ReportTabVisibilityLoop, session, std::chrono::seconds(5));
    viewer.PostStatusLine(fmt::format("Connected to {}! Remote Desktop streaming active.", target),
                          false, true);
    const ViewerCameraUplink cameraUplink(session, viewer.Calls().gate,
                                          viewer.Calls().cameraBroadcaster);
    {
        ViewerClipboardWorkers clipboard(session, clipboardSync, viewer.Activity());
        // Without a caller's clipboard sink, the three clipboard sinks go to the local workers.
        // The lambdas hold `clipboard` by reference, and the handlers built from them end with
        // this block, before the workers do.
        if (!sinks.clipboard) {
            sinks.clipboard = [&clipboard](ClipboardPayload payload) {
                clipboard.Apply(std::move(payload));
            };
            sinks.clipboardCatchUp = [&clipboard](bool catchesUp, uint32_t lastRead) {
                clipboard.PeerCatchesUp(catchesUp, lastRead);
            };
            sinks.clipboardReceived = [&clipboard](uint32_t receipt) {
                clipboard.PeerReceived(receipt);
            };
        }
        ViewerMessageHandlers handlers(viewer, session, std::move(sinks));
        ReceiveHostMessages(*session, handlers, timing);
        // The watcher stops with the session's flag; the workers are joined here, before
        // the socket and the channel go, and none is left waiting on a host that stopped
        // reading.
        session->running = false;
        session->FinishSending();
    }
    // Runs after the block, so the clipboard workers and handlers are already gone. The picture,
    // camera uplink, visibility reports and audio players at function scope are destroyed after
    // it, in reverse order of declaration.
    TearDownAcceptedSession(viewer, session, acceptedAtMs);
}

}  // namespace velmor
