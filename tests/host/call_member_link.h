#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "foundation/socket_io.h"
#include "host/upstream_dispatcher.h"
#include "protocol/call_roster_message.h"
#include "protocol/camera_message.h"
#include "protocol/chat_message.h"
#include "protocol/identity_message.h"
#include "protocol/notice_messages.h"
#include "protocol/session_stream_reader.h"
#include "tests/host/input_packets.h"
#include "tests/host/no_stream_control.h"
#include "tests/support/hang_limit.h"
#include "tests/support/recording_activity.h"
#include "tests/support/socket_pair.h"

namespace velmor::test {

// One viewer connection to a host whose call is `calls`' hosted call: the host's
// upstream reader runs on a socket pair's first end, and the test plays the viewer on
// the second, writing what a viewer writes and reading what the host sends it.
class CallMemberLink {
  public:
    CallMemberLink(media::CallService& calls, std::string tag,
                   std::chrono::milliseconds timeout = kHangLimit)
        : calls_(calls), pair_(SocketPair::Local(timeout)), tag_(std::move(tag)) {
        reader_ = std::thread([this] {
            InputRecvLoop(context_, "", false);
            state_.running = false;
        });
    }
    ~CallMemberLink() { Close(); }

    // The viewer hangs up; the host's reader ends and takes the member out of the call.
    void Close() {
        if (reader_.joinable()) {
            ::shutdown(pair_.Second(), SHUT_RDWR);
            reader_.join();
        }
    }

    bool Send(std::span<const uint8_t> bytes) { return SocketSendAll(pair_.Second(), bytes); }
    bool Send(const InputPacket& packet) { return Send(EncodeInputPacket(packet)); }
    bool SendIdentity(const std::string& name) {
        const auto message = EncodeIdentityMessage(name, "");
        return message && Send(*message);
    }
    // Control 1238: in the call with these devices (bits: 1 mic, 2 camera, 4 share).
    bool Join(uint64_t devices = 2) {
        return Send(Control(InputControlCode::CallDeviceState, devices, 1));
    }
    bool LeaveCall() { return Send(Control(InputControlCode::CallDeviceState, 0, 0)); }
    bool SendChat(const std::string& text) {
        const auto message = EncodeChatMessage(ChatHeader{}, text);
        return message && Send(*message);
    }
    // An inter picture, or with `keyframe` a keyframe (the VP8 frame tag's lowest bit 0).
    bool SendCamera(uint32_t sequence, size_t bytes = 3, bool keyframe = false) {
        CameraHeader header;
        header.sequence = sequence;
        header.width = 16;
        header.height = 16;
        std::vector<uint8_t> picture(bytes, 7);
        picture[0] = keyframe ? 6 : 7;
        const auto message = EncodeCameraMessage(header, picture);
        return message && Send(*message);
    }

    // Reads host messages until one satisfies `wanted`, which sees every message read;
    // nothing when the stream ends or the socket's time-out passes first.
    std::optional<SessionMessage> ReadUntil(
        const std::function<bool(const SessionMessage&)>& wanted) {
        while (auto message = viewerReader_.ReadNext()) {
            if (wanted(*message)) {
                return std::move(*message);
            }
        }
        return std::nullopt;
    }
    // Reads until the stream ends, setting `asked` whenever the host asks this member's
    // camera for a keyframe.
    void ReadCameraKeyframeRequests(std::atomic<bool>& asked) {
        ReadUntil([&](const SessionMessage& m) {
            const auto* notice = std::get_if<NoticeMessage>(&m.header);
            if (notice && notice->code == static_cast<uint32_t>(NoticeCode::CameraKeyframe)) {
                asked = true;
            }
            return false;
        });
    }
    // The id the next roster that lists `count` participants gives this viewer.
    std::optional<uint16_t> ReadRosterOf(size_t count) {
        const auto roster = ReadUntil([&](const SessionMessage& m) {
            const auto* header = std::get_if<CallRosterHeader>(&m.header);
            return header && header->count == count;
        });
        if (!roster) {
            return std::nullopt;
        }
        return std::get<CallRosterHeader>(roster->header).yourId;
    }

    HostConnectionState& State() { return state_; }
    const HostStreamState& StreamState() const { return streamState_; }
    int ViewerSocket() const { return pair_.Second(); }

  private:
    media::CallService& calls_;
    SocketPair pair_;
    std::string tag_;
    HostConnectionState state_;
    SessionSender sender_{[this](std::span<const uint8_t> bytes, int64_t) {
        return SocketSendAll(pair_.First(), bytes);
    }};
    NoStreamControl stream_;
    HostStreamState streamState_;
    RemoteInteractionQueue interactions_;
    HostConnections connections_;
    // As an admitted connection is: the host's notices reach it by its socket.
    LiveConnectionScope live_{connections_, pair_.First(), sender_, &state_};
    RecordingActivity activity_;
    hostprivacy::PrivacyOverlays privacy_;
    UpstreamContext context_{
        pair_.First(),
        tag_,
        state_,
        sender_,
        [this](std::span<uint8_t> bytes) { return SocketRecvAll(pair_.First(), bytes); },
        stream_,
        streamState_,
        interactions_,
        connections_,
        calls_,
        activity_.journal,
        privacy_,
        [] {
            return HostIdentityText{"Host", ""};
        },
        nullptr};
    SessionStreamReader viewerReader_{StreamReaderRole::kViewer, [this](std::span<uint8_t> bytes) {
                                          return SocketRecvAll(pair_.Second(), bytes);
                                      }};
    std::thread reader_;
};

}  // namespace velmor::test
