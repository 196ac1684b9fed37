// One viewer of a test call, run as its own process so that nothing it decodes can
// come from another party's state: it sends the pictures of an in-memory camera that
// shows its participant id, decodes every camera picture the host relays into its
// own call state, and once it has read the right id in the picture of every other
// participant, tells the host in a chat line: "decoded 0 2 3".
//
// Arguments: the connected socket's descriptor, a folder for the log.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "base/logger.h"
#include "media/call_media_decoder.h"
#include "media/call_roster_apply.h"
#include "media/camera_broadcaster.h"
#include "media/media_gate.h"
#include "platform/memory/camera_source_memory.h"
#include "platform/memory/participant_pattern.h"
#include "tests/media/call_wire.h"

namespace velmor::test {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

class CallParty {
  public:
    explicit CallParty(int socket) : socket_(socket), sender_(socket) {}

    int Run() {
        gate_.camera = 1;
        uplink_ = std::thread([this] { Uplink(); });
        while (const auto message = ReadCallMessage(socket_)) {
            if (message->magic == kMagicCallRoster) {
                OnRoster(*message);
            } else if (message->magic == kMagicCamera) {
                OnCamera(*message);
            }
        }
        stop_ = true;
        camera_.Stop();
        uplink_.join();
        return 0;
    }

  private:
    void OnRoster(const CallWireMessage& message) {
        const auto header = ParseCallRosterHeader(message.head);
        const auto entries = ParseCallRosterEntries(message.payload);
        if (!header || !entries) {
            return;
        }
        if (!call::ApplyRoster(*header, *entries, state_, decoder_).empty()) {
            broadcaster_.RequestKeyframe();
        }
        others_.clear();
        for (const auto& entry : *entries) {
            if (entry.participantId != header->yourId) {
                others_.insert(entry.participantId);
            }
        }
        if (!camera_.Running()) {
            camera_.SetParticipantId(header->yourId);
            (void)camera_.Start("", [this](const platform::CameraPicture& picture) {
                broadcaster_.SubmitCapturedFrame(picture.width, picture.height, picture.pixels,
                                                 picture.length);
            });
        }
        ReportWhenComplete();
    }

    void OnCamera(const CallWireMessage& message) {
        const auto header = ParseCameraHeader(message.head);
        if (!header ||
            !decoder_.Decode(*header, message.payload.data(), message.payload.size(), state_)) {
            return;
        }
        std::optional<uint16_t> shown;
        state_.WithFrame(header->senderId, [&](int w, int h, const uint8_t* pixels) {
            shown = platform::ReadParticipantPattern(pixels, w, h);
        });
        if (shown == header->senderId) {
            decoded_.insert(header->senderId);
        } else if (shown) {
            // A picture of someone else under this sender's id: never report complete.
            wrong_ = true;
        }
        ReportWhenComplete();
    }

    void ReportWhenComplete() {
        if (reported_ || wrong_ || others_.empty() ||
            !std::includes(decoded_.begin(), decoded_.end(), others_.begin(), others_.end())) {
            return;
        }
        std::string text = "decoded";
        for (const uint16_t id : others_) {
            text += " " + std::to_string(id);
        }
        ChatHeader chat;
        auto bytes = EncodeChatMessage(chat, text);
        if (bytes && sender_.Send(*bytes)) {
            reported_ = true;
        }
    }

    // The viewer's camera uplink: encoded once by the broadcaster, sent as 'CAM '
    // with sender 0; the host stamps the member's id.
    void Uplink() {
        camera::CameraBroadcaster& broadcaster = broadcaster_;
        const uint64_t id = broadcaster.Subscribe();
        camera::EncodedCameraFrame frame;
        while (!stop_) {
            if (!broadcaster.WaitForFrame(id, frame, 200)) {
                continue;
            }
            if (const auto bytes = CameraMessageOf(frame); !bytes.empty()) {
                sender_.Send(bytes);
            }
        }
        broadcaster.Unsubscribe(id);
    }

    const int socket_;
    CallWireSender sender_;
    call::CallState state_;
    call::CallMediaDecoder decoder_;
    media::MediaGate gate_;
    camera::CameraBroadcaster broadcaster_{gate_};
    platform::MemoryCameraSource camera_{0, kWidth, kHeight};
    std::set<uint16_t> others_;
    std::set<uint16_t> decoded_;
    bool wrong_ = false;
    bool reported_ = false;
    std::atomic<bool> stop_{false};
    std::thread uplink_;
};

}  // namespace
}  // namespace velmor::test

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    velmor::common::Logger::Initialize(argv[2], "velmor");
    const int result = velmor::test::CallParty(std::atoi(argv[1])).Run();
    velmor::common::Logger::Shutdown();
    return result;
}
