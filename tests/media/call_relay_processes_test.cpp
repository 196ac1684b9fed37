/*
 * Runs a real call across processes. This process hosts, and each viewer is a separate child
 * program reached over a local socket pair, which reports back over chat which participants'
 * cameras it decoded. RelayHost joins each socket to the registry and reads it on its own thread.
 * Camera messages are re-stamped with the member's id, relayed to the others and decoded into the
 * host's call state. Chat messages are stored as that member's report. A push thread forwards the
 * host camera's encoded frames to everyone. The test admits every viewer before starting the
 * camera.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/call_registry.h"
#include "media/camera_broadcaster.h"
#include "media/media_gate.h"
#include "platform/memory/camera_source_memory.h"
#include "platform/memory/participant_pattern.h"
#include "tests/media/call_wire.h"
#include "tests/support/build_tree_path.h"
#include "tests/support/child_process.h"
#include "tests/support/socket_pair.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace velmor::hostcall {
namespace {

constexpr int kViewers = 3;
constexpr int kWidth = 160;
constexpr int kHeight = 120;

// The host of a test call in this process: the registry fans out, each member's
// reader relays the member's camera to the others and decodes it into the host's
// call state, and the host's own camera is encoded once and sent to everyone.
class RelayHost {
  public:
    // Hosts a meeting, which its members join as guests.
    RelayHost() {
        gate_.camera = 1;
        registry_.StartMeeting();
    }

    // Stops the push loop first: it sees stop_ within one 200 ms frame wait. Shutting the sockets
    // down makes each reader's blocking read end, so the joins that follow can return.
    ~RelayHost() {
        stop_ = true;
        camera_.Stop();
        if (push_.joinable()) {
            push_.join();
        }
        for (auto& member : members_) {
            shutdown(member->socket, SHUT_RDWR);
        }
        for (auto& member : members_) {
            member->reader.join();
        }
    }

    // Joins a member reached over `socket` and starts reading what it sends.
    uint16_t Admit(int socket) {
        auto member = std::make_unique<Member>(socket);
        // The pointer stays valid after the move into members_, because the unique_ptr keeps the
        // Member at one heap address while the vector grows.
        auto* sender = &member->sender;
        member->id = registry_.Join(
            "viewer",
            [sender](const uint8_t* bytes, size_t length) {
                return sender->Send({bytes, length});
            },
            true);
        // Started only after Join has set member->id, so Read sees the registry id.
        member->reader = std::thread([this, m = member.get()] { Read(*m); });
        members_.push_back(std::move(member));
        return members_.back()->id;
    }

    void StartCamera() {
        push_ = std::thread([this] { Push(); });
        ASSERT_TRUE(camera_.Start("", [this](const platform::CameraPicture& picture) {
            broadcaster_.SubmitCapturedFrame(picture.width, picture.height, picture.pixels,
                                             picture.length);
        }));
    }

    // Waits until every member has reported; the reports by member id.
    std::map<uint16_t, std::string> WaitForReports(size_t count, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        // Returns after the timeout even when fewer reports have come in. The caller checks the
        // size of the copy it gets back.
        reported_.wait_for(lock, timeout, [&] { return reports_.size() >= count; });
        return reports_;
    }

    std::optional<uint16_t> ShownBy(uint16_t id) const {
        std::optional<uint16_t> shown;
        state_.WithFrame(id, [&](int w, int h, const uint8_t* pixels) {
            // Reads back the id painted into the member's stored picture. The optional stays empty
            // when the host has no picture for that id.
            shown = platform::ReadParticipantPattern(pixels, w, h);
        });
        return shown;
    }

    // The host relays a member's picture before it decodes it, so every viewer can have
    // reported before the host's own entry for the last member is drawn.
    bool WaitUntilShown(uint16_t id, std::chrono::seconds limit) const {
        return test::WaitUntil([&] { return ShownBy(id) == id; }, limit,
                               std::chrono::milliseconds(10));
    }

  private:
    struct Member {
        explicit Member(int s) : socket(s), sender(s) {}
        int socket;
        test::CallWireSender sender;
        uint16_t id = 0;
        std::thread reader;
    };

    void Read(Member& member) {
        // The loop ends when a read returns nothing, for example after the destructor's shutdown.
        while (auto message = test::ReadCallMessage(member.socket)) {
            if (message->magic == kMagicCamera) {
                RelayCamera(member.id, *message);
            } else if (message->magic == kMagicChat) {
                std::lock_guard lock(mutex_);
                // A later chat message from the same member replaces its earlier report.
                reports_[member.id].assign(message->payload.begin(), message->payload.end());
                reported_.notify_all();
            }
        }
    }

    void RelayCamera(uint16_t memberId, const test::CallWireMessage& message) {
        auto header = ParseCameraHeader(message.head);
        // Pictures from members without camera permission are dropped before they are relayed or
        // decoded.
        if (!header || !registry_.CameraAllowed(memberId)) {
            return;
        }
        // Whatever sender id the viewer put in the header is replaced by the id the registry gave
        // this connection.
        header->senderId = memberId;
        const auto relayed = EncodeCameraMessage(*header, message.payload);
        if (!relayed) {
            return;
        }
        registry_.RelayFrom(memberId, relayed->data(), relayed->size());
        decoder_.Decode(*header, message.payload.data(), message.payload.size(), state_);
    }

    void Push() {
        uint64_t subscription = 0;
        camera::EncodedCameraFrame frame;
        while (!stop_) {
            // Subscribes inside the loop, retrying on a result of 0, so stop_ is checked between
            // attempts.
            if (subscription == 0) {
                subscription = broadcaster_.Subscribe();
                continue;
            }
            // The 200 ms wait bounds how long a stop request can go unnoticed.
            if (!broadcaster_.WaitForFrame(subscription, frame, 200)) {
                continue;
            }
            if (const auto bytes = test::CameraMessageOf(frame); !bytes.empty()) {
                registry_.SendToAll(bytes.data(), bytes.size());
            }
        }
        broadcaster_.Unsubscribe(subscription);
    }

    call::CallState state_;
    call::CallMediaDecoder decoder_;
    media::MediaGate gate_;
    camera::CameraBroadcaster broadcaster_{gate_};
    // Declared after broadcaster_, which the keyframe callback uses. Each keyframe the registry
    // asks of the host's camera becomes a keyframe request to the broadcaster.
    CallRegistry registry_{state_, decoder_, [this] { broadcaster_.RequestKeyframe(); }};
    platform::MemoryCameraSource camera_{0, kWidth, kHeight};
    std::atomic<bool> stop_{false};
    std::thread push_;
    std::vector<std::unique_ptr<Member>> members_;
    std::mutex mutex_;
    std::condition_variable reported_;
    std::map<uint16_t, std::string> reports_;
};

TEST(CallRelayProcessesTest, EachViewerDecodesEveryOtherParticipantsCameraThroughTheHost) {
    test::TempDir logs;
    std::vector<test::SocketPair> links;
    std::vector<std::unique_ptr<test::ChildProcess>> viewers;
    RelayHost host;
    std::vector<uint16_t> ids;
    for (int i = 0; i < kViewers; ++i) {
        links.push_back(test::SocketPair::Local());
        viewers.push_back(std::make_unique<test::ChildProcess>());
        // The child gets the number of its socket end on the command line and keeps that
        // descriptor open.
        const int viewerEnd = links.back().Second();
        ASSERT_TRUE(viewers.back()->Start(
            {velmor::test::InBuildTree(VELMOR_CALL_PARTY_PATH), std::to_string(viewerEnd),
             (logs.Path() / std::to_string(i)).string()},
            viewerEnd));
        // The host closes its copy of the child's end, so the viewer's exit or shutdown is seen as
        // the link closing.
        links.back().CloseSecond();
        ids.push_back(host.Admit(links.back().First()));
    }
    host.StartCamera();

    const auto reports = host.WaitForReports(kViewers, std::chrono::seconds(120));
    ASSERT_EQ(reports.size(), size_t{kViewers});
    // Viewers get ids 1 to 3 in order. Each must decode the host, id 0, and the other two viewers,
    // but never itself.
    EXPECT_EQ(reports.at(ids[0]), "decoded 0 2 3");
    EXPECT_EQ(reports.at(ids[1]), "decoded 0 1 3");
    EXPECT_EQ(reports.at(ids[2]), "decoded 0 1 2");
    for (const uint16_t id : ids) {
        EXPECT_TRUE(host.WaitUntilShown(id, test::kHangLimit))
            << "the host decodes member " << id << " into its own entry";
    }
}

}  // namespace
}  // namespace velmor::hostcall
