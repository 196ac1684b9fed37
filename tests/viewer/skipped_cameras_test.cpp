#include "viewer/skipped_cameras.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "media/call_media_decoder.h"
#include "protocol/call_roster_message.h"
#include "protocol/camera_message.h"
#include "tests/media/vp8_stream.h"
#include "tests/viewer/accepted_session.h"
#include "viewer/viewer_message_handlers.h"

namespace velmor {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kGuest = 7;
constexpr uint16_t kMember = 5;
// Not in the roster: nothing is asked after its camera.
constexpr uint16_t kStranger = 9;
constexpr int kCameraWidth = 64;
constexpr int kCameraHeight = 48;
// A frame acknowledgement the guest sends to mark the end of what the host reads.
constexpr uint64_t kMarker = 0xC0FFEE;

CallRosterEntry Row(uint16_t id, bool camera) {
    CallRosterEntry row;
    row.participantId = id;
    row.cameraOn = camera;
    row.cameraAllowed = true;
    return row;
}

// The picture a fresh receiver makes of `frame` alone.
Bytes DecodedAlone(const Bytes& frame) {
    call::CallState state;
    state.UpsertParticipant(kMember, L"member", false);
    state.SetDeviceState(kMember, false, true);
    call::CallMediaDecoder decoder;
    Bytes pixels;
    if (decoder.Decode(test::PictureHeader(kMember, kCameraWidth, kCameraHeight, frame.size()),
                       frame.data(), frame.size(), state))
        state.WithFrame(kMember, [&](int, int, const uint8_t* bgra) {
            pixels.assign(bgra, bgra + size_t{kCameraWidth} * kCameraHeight * 4);
        });
    return pixels;
}

// A meeting guest's message handlers, fed from its real encrypted connection by a host
// that relays member 5's camera; the test says when the guest's reader is behind, as its
// receive loop does.
class SkippedCamerasTest : public test::AcceptedSessionTest {
  protected:
    void SetUp() override {
        AcceptedSessionTest::SetUp();
        guestReader_.emplace(StreamReaderRole::kViewer, session_->Reader());
        const std::vector<CallRosterEntry> rows{Row(0, false), Row(kMember, true),
                                                Row(kGuest, false)};
        Deliver(*EncodeCallRoster(kGuest, kNoParticipant, rows));
    }

    // The host sends `message`; the guest reads and handles it.
    void Deliver(const Bytes& message) {
        ASSERT_TRUE(hostChannel_.SendAll(message.data(), message.size()));
        auto read = guestReader_->ReadNext();
        ASSERT_TRUE(read);
        ASSERT_TRUE(handlers_.Handle(*read));
    }
    void DeliverCamera(const Bytes& frame, uint16_t senderId = kMember) {
        Deliver(*EncodeCameraMessage(
            test::PictureHeader(senderId, kCameraWidth, kCameraHeight, frame.size()), frame));
    }

    // The member's picture the guest shows.
    Bytes Shown() const {
        Bytes pixels;
        session_->callState.WithFrame(kMember, [&](int, int, const uint8_t* bgra) {
            pixels.assign(bgra, bgra + size_t{kCameraWidth} * kCameraHeight * 4);
        });
        return pixels;
    }

    // The cameras the guest asked the host for a key picture of since the last call.
    std::vector<uint64_t> KeyPicturesAsked() {
        InputPacket marker;
        marker.msg = static_cast<uint32_t>(InputControlCode::FrameAck);
        marker.pointerOrValue = kMarker;
        EXPECT_TRUE(session_->SendPacket(marker));
        std::vector<uint64_t> asked;
        while (auto message = hostReader_.ReadNext()) {
            const auto* packet = std::get_if<InputPacket>(&message->header);
            if (packet && packet->Is(InputControlCode::FrameAck) &&
                packet->pointerOrValue == kMarker)
                break;
            if (packet && packet->Is(InputControlCode::CameraKeyframe))
                asked.push_back(packet->value);
        }
        return asked;
    }

    ViewerMessageHandlers handlers_{viewer_, session_, {}};
    std::optional<SessionStreamReader> guestReader_;
};

// A guest short of CPU spends none of it on camera pictures it would show late, and a
// picture that builds on the skipped ones would show garbage: once caught up it shows
// the camera again only from the key picture it asked for.
TEST_F(SkippedCamerasTest, ABehindGuestSkipsCameraPicturesAndResumesFromAKeyPictureItAskedFor) {
    const auto stream = test::ParticipantStream(kMember, kCameraWidth, kCameraHeight, 4);
    const auto key =
        test::ParticipantStream(kMember, kCameraWidth, kCameraHeight, 1, /*firstFrame=*/9);
    ASSERT_EQ(stream.size(), 4u);
    ASSERT_EQ(key.size(), 1u);
    DeliverCamera(stream[0]);
    const Bytes first = Shown();
    ASSERT_EQ(first, DecodedAlone(stream[0]));

    handlers_.SetBehind(true);
    DeliverCamera(stream[1]);
    DeliverCamera(stream[2]);
    DeliverCamera(stream[2], kStranger);
    EXPECT_EQ(Shown(), first) << "a camera picture was decoded while behind";

    handlers_.SetBehind(false);
    EXPECT_EQ(KeyPicturesAsked(), std::vector<uint64_t>{kMember});
    DeliverCamera(stream[3]);
    EXPECT_EQ(Shown(), first) << "a picture that builds on skipped ones was shown";
    DeliverCamera(key[0]);
    EXPECT_EQ(Shown(), DecodedAlone(key[0])) << "the key picture asked for was not shown";

    // Behind with no camera picture skipped, nothing is asked for.
    handlers_.SetBehind(true);
    handlers_.SetBehind(false);
    EXPECT_TRUE(KeyPicturesAsked().empty());
}

}  // namespace
}  // namespace velmor
