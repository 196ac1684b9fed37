#include "viewer/viewer_connection.h"

#include <utility>

#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "viewer/mac_video_decoder.h"
#include "viewer/viewer_control_messages.h"
#include "viewer/viewer_opening.h"
#include "viewer/viewer_receive_loop.h"
#include "viewer/viewer_session_picture.h"
#include "viewer/viewer_session_registry.h"

namespace velmor {

namespace {

constexpr uint64_t kVideoCodecsH264 = 2;
constexpr uint64_t kVideoCodecsHevc = 0x10;

void AnnounceCapabilities(ViewerSession& session) {
    InputPacket packet;
    packet.a = 1;
    packet.msg = static_cast<uint32_t>(InputControlCode::AudioChannel);
    session.SendPacket(packet);
    packet.msg = static_cast<uint32_t>(InputControlCode::CursorChannel);
    session.SendPacket(packet);
    packet.msg = static_cast<uint32_t>(InputControlCode::VideoCodecCaps);
    const bool hevc = MacVideoDecoder::SupportsHardwareCodec(MacVideoDecoder::kCodecHevc);
    packet.a = kVideoCodecsH264 | (hevc ? kVideoCodecsHevc : 0);
    session.SendPacket(packet);
    common::Logger::GetCoreLogger()->info(
        "[CLIENT] Announced video codec capabilities ({}) to host.",
        hevc ? "H.265 + H.264" : "H.264 only");
}

void Accept(const std::shared_ptr<ViewerSession>& session) {
    session->streaming = true;
    session->authorised = true;
    PostConnectPhase(kPhaseConnected, "");
    NotifySessionsChanged();
    SetActiveViewerSession(session);
    AnnounceCapabilities(*session);
    SendCallState(session, CallDeviceSwitches{});
    AppendLog(L"[+] Connection accepted! Opening the session tab...");
    AddViewerSession(session);
}

}  // namespace

void RunViewerReceiveLoop(std::shared_ptr<ViewerSession> session, std::string target,
                          ClientD3D11Renderer::PresentSink present, ViewerMessageSinks sinks) {
    if (!OpenViewerSession(*session, target))
        return;
    Accept(session);
    ViewerSessionPicture picture(session, std::move(present));
    picture.Attach(sinks);
    ViewerMessageHandlers handlers(session, std::move(sinks));
    ReceiveHostMessages(*session, handlers);
    TearDownAcceptedSession(session);
}

}  // namespace velmor
