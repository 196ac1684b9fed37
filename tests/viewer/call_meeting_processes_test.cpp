/*
 * Runs a whole meeting across processes. The test process is the host: it holds the call service
 * with its own camera and voice broadcast, and a loopback listener whose per-connection threads
 * run the real upstream reader. Fifteen viewer child processes connect, each given its index and
 * role letters. Once all have joined, the host says "cut" so one member vanishes mid-picture,
 * waits for the presenter, then says "hello" and collects each viewer's "report" chat line. It
 * checks what the host itself shows and plays, then, after the host is torn down, compares every
 * report with sets built from the constants below.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/crypto/secure_channel.h"
#include "foundation/settings.h"
#include "host/upstream_dispatcher.h"
#include "media/call_service.h"
#include "media/host_call_push.h"
#include "platform/memory/camera_source_memory.h"
#include "platform/memory/participant_pattern.h"
#include "protocol/session_connection.h"
#include "tests/host/no_stream_control.h"
#include "tests/support/build_tree_path.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_audio_server.h"
#include "tests/support/recording_activity.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_requirements.h"
#include "tests/support/wait_until.h"
#include "tests/viewer/call_report_text.h"
#include "viewer/viewer_control_messages.h"

namespace velmor {
namespace {

using test::WaitUntil;

constexpr int kViewers = 15;
constexpr int kPresenter = 0;
// This index gets no guest role, and the host's camera question declines its camera by name.
constexpr int kDeclinedCamera = 3;
// The last two indexes stall and cut; neither ever reports, so kViewers - 2 reports are expected.
constexpr int kStalled = kViewers - 2;
constexpr int kCut = kViewers - 1;
constexpr int kPictureWidth = 64;
constexpr int kPictureHeight = 48;
constexpr auto kCameraInterval = std::chrono::milliseconds(500);
// Each voice is 50 messages a second to every member: two speakers (one of them the
// host) keep the party within what a loaded test machine decodes.
const std::set<int> kMicOn = {1};

// Builds the role-letter argument for a viewer, for example 0 → "gp", 1 → "gm", 3 → "-", 13 →
// "gs", 14 → "gc"; a set with no letters becomes "-", which holds none of the letters the viewer
// looks for.
std::string RolesOf(int index) {
    std::string roles = index == kDeclinedCamera ? "" : "g";
    if (index == kPresenter) {
        roles += "p";
    }
    if (kMicOn.contains(index)) {
        roles += "m";
    }
    if (index == kStalled) {
        roles += "s";
    }
    if (index == kCut) {
        roles += "c";
    }
    return roles.empty() ? "-" : roles;
}

// The host's side of the meeting: a loopback listener, and for each viewer the
// encrypted channel and the real upstream reader, which joins `calls`' hosted call and
// relays.
class MeetingHost {
  public:
    // Binds to loopback with port zero so the kernel picks a free port, then reads it back with
    // getsockname; if any step fails port_ stays 0, which the test asserts against. The backlog of
    // kViewers lets every viewer queue before it is accepted.
    explicit MeetingHost(media::CallService& calls) : calls_(calls) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(listener_, kViewers) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    // Ends every connection: its reader stops at its next read, whatever is still queued.
    ~MeetingHost() {
        // Every reader is told to stop and its socket shut down before any join, so no join waits
        // on a reader still blocked in a read.
        for (auto& connection : connections_) {
            connection->state.running = false;
            ::shutdown(connection->socket, SHUT_RDWR);
        }
        for (auto& connection : connections_) {
            connection->thread.join();
            ::close(connection->socket);
        }
        ::close(listener_);
    }

    int Port() const { return port_; }

    // Waits up to 30 seconds for one pending connection and returns false on timeout or a failed
    // accept. The connection is heap-allocated, so the pointer its thread holds stays valid as
    // connections_ grows.
    bool AcceptOne() {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 30'000) != 1) {
            return false;
        }
        const int socket = ::accept(listener_, nullptr, nullptr);
        if (socket < 0) {
            return false;
        }
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        connection->thread = std::thread([this, c = connection.get()] { Serve(*c); });
        connections_.push_back(std::move(connection));
        return true;
    }

  private:
    struct Connection {
        int socket = -1;
        HostConnectionState state;
        std::thread thread;
    };

    // Builds this connection's stream, interaction, privacy and connection state as locals that
    // live until InputRecvLoop returns, while calls_ and the activity journal are shared by every
    // connection thread. A failed handshake ends the thread and leaves the socket for the
    // destructor to close.
    void Serve(Connection& connection) {
        auto channel = std::make_unique<SecureChannel>();
        const int socket = connection.socket;
        const std::string tag = "Viewer" + std::to_string(socket);
        if (!channel->Handshake(socket, false, tag)) {
            return;
        }
        SessionConnection link(socket, std::move(channel), tag);
        test::NoStreamControl stream;
        HostStreamState streamState;
        RemoteInteractionQueue interactions;
        HostConnections connections;
        hostprivacy::PrivacyOverlays privacy;
        UpstreamContext context{socket,
                                tag,
                                connection.state,
                                link.Sender(),
                                link.Reader(),
                                stream,
                                streamState,
                                interactions,
                                connections,
                                calls_,
                                activity_.journal,
                                privacy,
                                [] {
                                    // Viewers check that sender 0 carries the name "Host" before
                                    // they count its chat.
                                    return HostIdentityText{"Host", ""};
                                },
                                nullptr};
        InputRecvLoop(context, "", false);
    }

    media::CallService& calls_;
    test::RecordingActivity activity_;
    int listener_ = -1;
    int port_ = 0;
    std::vector<std::unique_ptr<Connection>> connections_;
};

// Keeps each chat line starting with "report ", keyed by sender id, so a later report from the
// same sender replaces an earlier one. The wide text is narrowed one element at a time, which
// keeps ASCII reports intact.
std::map<uint16_t, std::string> Reports(const call::CallState& hostCall) {
    std::map<uint16_t, std::string> reports;
    for (const auto& line : hostCall.ChatLog()) {
        if (line.text.starts_with(L"report ")) {
            reports[line.senderId] = std::string(line.text.begin(), line.text.end());
        }
    }
    return reports;
}

// Reads the participant id drawn into whatever picture `with` hands over; it stays empty when
// `with` never calls the reader, which is what the declined camera must produce.
std::optional<uint16_t> ShownBy(
    const std::function<void(const call::CallState::PictureReader&)>& with) {
    std::optional<uint16_t> shown;
    with([&](int w, int h, const uint8_t* pixels) {
        shown = platform::ReadParticipantPattern(pixels, w, h);
    });
    return shown;
}

// A host and fifteen viewer processes, the call's largest party. Every viewer must see
// every approved camera with the right id in the pixels, hear every microphone that is
// on, read every "hello" under the right name and see the presenter's screen, while
// one member has stopped reading and another vanished in the middle of a picture.
TEST(CallMeetingProcessesTest, AFullMeetingReachesEveryViewerDespiteAStalledAndACutMember) {
    test::TempHome home;
    test::PulseAudioServer audio;
    VELMOR_SKIP_UNLESS(audio.Started(), "no PulseAudio daemon could start here");
    ASSERT_TRUE(audio.SetDefaultSource("vmic.monitor"));
    EXPECT_TRUE(settings::SetCallFeaturesEnabled(true));
    test::TempDir logs;
    media::CallService calls;
    auto& registry = calls.hostCall.registry;
    registry.StartMeeting();
    // Approves every camera except the one whose member is named "party-3".
    calls.hostCall.cameraQuestion.SetHandler([&registry](uint16_t id) {
        registry.SetCameraAllowed(
            id, registry.NameOf(id) != "party-" + std::to_string(kDeclinedCamera));
    });
    calls.gate.camera = 1;
    calls.gate.microphone = 1;
    registry.SetHostDeviceState(true, true);
    // This camera draws id 0, the host's own participant id, which every viewer expects in its
    // cams set.
    platform::MemoryCameraSource hostCamera(0, kPictureWidth, kPictureHeight, kCameraInterval);
    ASSERT_TRUE(hostCamera.Start("", [&calls](const platform::CameraPicture& picture) {
        calls.cameraBroadcaster.SubmitCapturedFrame(picture.width, picture.height, picture.pixels,
                                                    picture.length);
    }));
    hostcall::HostCallBroadcast hostBroadcast(calls);
    hostBroadcast.Start();
    // The host's devices stop before the calls service goes, however the test ends.
    const std::shared_ptr<void> hostDevicesOff(nullptr, [&](void*) {
        hostBroadcast.Stop();
        hostCamera.Stop();
    });

    std::map<uint16_t, std::string> reports;
    std::map<std::string, uint16_t> idOf;
    {
        // The block scopes the host so its destructor ends every connection before the reports are
        // compared; reports and idOf are copied out beforehand.
        MeetingHost host(calls);
        ASSERT_NE(host.Port(), 0);
        std::vector<std::unique_ptr<test::ChildProcess>> viewers;
        for (int i = 0; i < kViewers; ++i) {
            viewers.push_back(std::make_unique<test::ChildProcess>());
            ASSERT_TRUE(viewers.back()->Start({test::InBuildTree(VELMOR_CALL_VIEWER_PATH),
                                               std::to_string(host.Port()), std::to_string(i),
                                               RolesOf(i), std::to_string(kViewers),
                                               (logs.Path() / std::to_string(i)).string()}));
        }
        // Accepts exactly kViewers connections; those not yet accepted wait in the listener's
        // backlog.
        for (int i = 0; i < kViewers; ++i) {
            ASSERT_TRUE(host.AcceptOne());
        }
        // The count includes the host, hence kViewers + 1.
        ASSERT_TRUE(WaitUntil([&] { return registry.ParticipantCount() == kViewers + 1; },
                              std::chrono::seconds(120)));
        for (const auto& row : registry.Snapshot()) {
            if (!row.isHost) {
                idOf[row.name] = row.id;
            }
        }
        test::RecordingActivity activity;
        const auto hostSays = [&registry, &calls, &activity](const std::wstring& line) {
            return SendHostMeetingChat(activity.journal, calls.hostCall.state, line,
                                       [&registry](const void* data, size_t size) {
                                           registry.SendToAll(static_cast<const uint8_t*>(data),
                                                              size);
                                           return true;
                                       });
        };
        // On "cut", party-14 sends a partial picture and exits, so the count drops back to
        // kViewers.
        ASSERT_TRUE(hostSays(L"cut"));
        ASSERT_TRUE(WaitUntil([&] { return registry.ParticipantCount() == kViewers; },
                              std::chrono::seconds(120)))
            << "the member cut mid-picture leaves the call";
        ASSERT_TRUE(WaitUntil([&] { return registry.PresenterId() == idOf.at("party-0"); },
                              std::chrono::seconds(120)));
        // The roster naming the presenter may still be on its way: each party waits for it
        // before it reports.
        ASSERT_TRUE(hostSays(L"hello"));
        // Stalled and cut members never report, hence kViewers - 2. The result is not asserted: a
        // missing report shows up below as a mismatch against an empty string.
        WaitUntil([&] { return Reports(calls.hostCall.state).size() >= kViewers - 2; },
                  std::chrono::seconds(150));
        reports = Reports(calls.hostCall.state);

        const auto id = [&](int index) { return idOf.at("party-" + std::to_string(index)); };
        EXPECT_EQ(ShownBy([&](const auto& read) { calls.hostCall.state.WithShareFrame(read); }),
                  id(kPresenter));
        // Covers every member still present, including the stalled one, whose camera keeps sending
        // after it stops reading.
        for (int j = 0; j < kCut; ++j) {
            const auto shown =
                ShownBy([&](const auto& read) { calls.hostCall.state.WithFrame(id(j), read); });
            EXPECT_EQ(shown, j == kDeclinedCamera ? std::nullopt : std::optional(id(j)))
                << "the host shows party-" << j << "'s camera only when approved";
        }
        EXPECT_GT(calls.players.voices.FramesPlayed(), 0u) << "the host plays voices";
    }

    ASSERT_EQ(idOf.size(), size_t{kViewers});
    EXPECT_EQ(reports.size(), size_t{kViewers - 2});
    for (int i = 0; i < kViewers; ++i) {
        if (i == kStalled || i == kCut) {
            continue;
        }
        // Every set starts with 0, the host, which has a camera and a microphone and says hello.
        // For party-1, voices stays {0}, since the only microphone is its own and j == i is
        // skipped; for party-2 it becomes {0, id of party-1}.
        std::set<uint16_t> cams = {0}, voices = {0}, chat = {0}, share;
        for (int j = 0; j < kViewers; ++j) {
            if (j == i || j == kCut) {
                continue;
            }
            const uint16_t other = idOf.at("party-" + std::to_string(j));
            chat.insert(other);
            if (j != kDeclinedCamera) {
                cams.insert(other);
            }
            if (kMicOn.contains(j)) {
                voices.insert(other);
            }
        }
        // The presenter does not expect its own share; everyone else expects the presenter's id.
        if (i != kPresenter) {
            share.insert(idOf.at("party-" + std::to_string(kPresenter)));
        }
        const uint16_t self = idOf.at("party-" + std::to_string(i));
        const std::string want =
            "report cams=" + test::JoinedIds(cams) + " voices=" + test::JoinedIds(voices) +
            " chat=" + test::JoinedIds(chat) + " share=" + test::JoinedIds(share) +
            " echo=" + (i == kDeclinedCamera ? "0" : "1");
        // operator[] yields an empty string for a party that never reported, so its absence fails
        // here with its index and id.
        EXPECT_EQ(reports[self], want) << "party-" << i << " (participant " << self << ")";
    }
}

}  // namespace
}  // namespace velmor
