// A meeting guest in a process of its own: it joins a host's meeting on 127.0.0.1 with
// the viewer's own opening (the unattended password given), announces that it can
// show a shared screen and wants the host's sound and pointer, and reads the host's
// messages with the viewer's receive loop, its silence rule included. On its report
// descriptor it writes "open" once admitted, a line for every piece of the host's desktop
// it receives ("desktop tile|config|video key=0|1 at=NS", NS the steady clock's
// nanoseconds, which every process on the machine shares), "cursor at=NS" for every
// pointer message, "audio at=NS" when more of the host's sound has been played (looked
// at every 10 ms, so played into $PULSE_SERVER), "keep at=NS" for every keep-alive, and
// "ended silent=0|1 at=NS" when
// the session ends, silent=1 when the host stayed silent past the limit. Once a roster names
// it a member it writes "member id=N", and for each other participant the first camera
// picture it decoded from them, "camera from=ID" (both looked at every 5 ms). It writes on its
// control socket and reads commands there: "claim" (the presenter slot), answered "presenting"
// once a roster names this guest the presenter, "camera" (its camera, an in-memory one
// showing its id at 30 pictures a second, goes on), and "leave". Given a session, it joins the host
// through the relay on that port, naming the session, as a viewer that joined the relay
// does. Arguments: port, password, [session,] control socket descriptor.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "media/audio/audio_player.h"
#include "net/dial_target.h"
#include "net/relay_connection.h"
#include "net/tcp_connect.h"
#include "platform/memory/camera_source_memory.h"
#include "tests/net/probe_viewer.h"
#include "tests/support/child_process.h"
#include "tests/support/hang_limit.h"
#include "tests/support/probe_reporter.h"
#include "viewer/receive_timing.h"
#include "viewer/tab_visibility_reports.h"
#include "viewer/viewer_camera_uplink.h"
#include "viewer/viewer_control_messages.h"
#include "viewer/viewer_opening.h"
#include "viewer/viewer_receive_loop.h"
#include "viewer/viewer_service.h"

namespace {

using namespace velmor;
using namespace std::chrono_literals;

void ClaimPresenterSlot(ViewerSession& session) {
    InputPacket packet;
    packet.msg = static_cast<uint32_t>(InputControlCode::PresenterSlot);
    packet.value = 1;
    session.SendPacket(packet);
}

// Reports each time the screen-audio player has played more, until stopped. The player
// announces nothing: it is looked at every 10 ms.
void ReportPlayedSound(const std::stop_token& stop, const vieweraudio::Player& player,
                       test::ProbeReporter& report) {
    uint64_t played = player.FramesPlayed();
    while (!stop.stop_requested()) {
        std::this_thread::sleep_for(10ms);
        if (const uint64_t now = player.FramesPlayed(); now != played) {
            played = now;
            report.Line("audio");
        }
    }
}

// Reports when a roster first names this guest a member, and each participant's first
// camera picture decoded, until stopped. The call state announces nothing: it is looked
// at every 5 ms.
void ReportMembershipAndCameras(const std::stop_token& stop, const ViewerSession& session,
                                test::ProbeReporter& report) {
    bool member = false;
    std::set<uint16_t> seen;
    while (!stop.stop_requested()) {
        std::this_thread::sleep_for(5ms);
        if (!member && session.participantId.load() != 0) {
            member = true;
            report.Line("member id=" + std::to_string(session.participantId.load()));
        }
        for (const auto& participant : session.callState.Participants()) {
            if (participant.hasFrame && seen.insert(participant.id).second)
                report.Line("camera from=" + std::to_string(participant.id));
        }
    }
}

int ConnectDirectly(uint16_t port) {
    const auto address = ParseDialAddress("127.0.0.1", port);
    const auto socket =
        address ? ConnectTcp(*address, velmor::test::kHangLimit) : common::Result<int>(-1);
    return socket ? *socket : -1;
}

int ConnectThroughRelay(uint16_t port, const std::string& session) {
    RendezvousServer relay;
    relay.address = "127.0.0.1";
    relay.relayPort = port;
    return JoinRelay(relay, session, velmor::test::kHangLimit);
}

bool NamedPresenter(const ViewerSession& session) {
    for (int i = 0; i < 1000; ++i) {
        const uint16_t self = session.participantId.load();
        if (self != 0 && session.callState.Presenter() == self)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5)
        return 2;
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    const std::string password = argv[2];
    const std::string relaySession = argc == 5 ? argv[3] : "";
    const int control = std::atoi(argv[argc - 1]);
    test::ProbeReporter report(control);

    test::ProbeViewer probe(password);
    ViewerService& viewer = probe.service;

    const int socket =
        relaySession.empty() ? ConnectDirectly(port) : ConnectThroughRelay(port, relaySession);
    if (socket < 0)
        return 3;
    auto session = std::make_shared<ViewerSession>();
    session->id = viewer.Sessions().NextSessionId();
    session->socket = socket;
    session->target = "127.0.0.1";
    session->meeting = true;
    if (!OpenViewerSession(viewer, *session, session->target))
        return 4;
    session->streaming = true;
    session->authorised = true;
    session->running = true;
    SendCallState(session, 0, CallDeviceSwitchesOf(probe.calls.gate));
    AskForSoundAndPointer(*session);
    report.Line("open");

    platform::MemoryCameraSource camera(0, 640, 480);
    const ViewerCameraUplink uplink(session, probe.calls.gate, probe.calls.cameraBroadcaster);
    std::thread commander([&] {
        for (;;) {
            const std::string command = test::ReadLineWithTimeout(control, 600s);
            if (command == "camera") {
                camera.SetParticipantId(session->participantId.load());
                (void)camera.Start("", [&](const platform::CameraPicture& picture) {
                    probe.calls.cameraBroadcaster.SubmitCapturedFrame(
                        picture.width, picture.height, picture.pixels, picture.length);
                });
                probe.calls.gate.camera = 1;
                SendCallState(session, 0, CallDeviceSwitchesOf(probe.calls.gate));
            } else if (command == "claim") {
                ClaimPresenterSlot(*session);
                if (NamedPresenter(*session)) {
                    report.Line("presenting");
                }
            } else {
                session->CloseAsAsked();
                return;
            }
        }
    });
    {
        // The host ends a viewer it has not heard from for 15 s.
        const std::jthread visibility(ReportTabVisibilityLoop, session, 5s);
        const std::jthread sound([&](const std::stop_token& stop) {
            ReportPlayedSound(stop, probe.calls.players.screen, report);
        });
        const std::jthread cameras([&](const std::stop_token& stop) {
            ReportMembershipAndCameras(stop, *session, report);
        });
        ViewerMessageSinks sinks;
        sinks.tileFrame = [&](const FrameHeader& header, std::span<const uint8_t>) {
            report.Line(std::string("desktop tile key=") + (header.keyframe != 0 ? "1" : "0"));
        };
        sinks.videoConfig = [&](const VideoConfigHeader&, std::span<const uint8_t>) {
            report.Line("desktop config key=0");
        };
        sinks.videoFrame = [&](const VideoFrameHeader& header, std::span<const uint8_t>) {
            report.Line(std::string("desktop video key=") + (header.keyFrame != 0 ? "1" : "0"));
        };
        sinks.keepAlive = [&] { report.Line("keep"); };
        sinks.cursorPacket = [&](std::vector<uint8_t>) { report.Line("cursor"); };
        ViewerMessageHandlers handlers(viewer, session, std::move(sinks));
        ReceiveTiming timing;
        ReceiveHostMessages(*session, handlers, timing);
        session->running = false;
    }
    report.Line(std::string("ended silent=") + (session->hostSilent.load() ? "1" : "0"));
    commander.join();
    camera.Stop();
    session->CloseSocket();
    common::Logger::Shutdown();
    return 0;
}
