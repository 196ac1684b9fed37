// One viewer of a test meeting, run as a process of its own so that nothing it shows
// can come from another party's call state. It speaks to the host over the encrypted
// channel with the viewer's own code: its announcements, its camera uplink fed by an
// in-memory camera that draws its participant id, and its message handlers, which keep
// the session's call state and play voices. Once it has, from every other participant
// of the latest roster, decoded a camera picture showing the right id (when that camera
// reaches the call), heard a voice (when that microphone is on), read a "hello" under
// the right name and seen the presenter's shared screen, it reports what it got in a
// chat line: "report cams=0,2 voices=0 chat=0,2 share=2 echo=1". The test's meeting
// always has a presenter, so a party reports only once a roster has named one: the
// host's "hello" can overtake the roster the presenter's claim sends. It loses one member
// when the host says "cut", so a party reports only once a roster shows one gone: the
// hello can overtake that roster too.
//
// Arguments: host port, party index, roles, viewer count, log folder. Roles are letters:
// g a meeting guest, m microphone on (sends a tone for five seconds), p presenter (a
// guest that claims the slot and shares a screen showing its id), s stops reading once
// everyone is in, c cuts its connection in the middle of a picture when the host says
// "cut".

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <thread>

#include "base/logger.h"
#include "foundation/crypto/secure_channel.h"
#include "foundation/process_state.h"
#include "media/audio/audio_engine.h"
#include "media/call_service.h"
#include "media/camera_broadcaster.h"
#include "platform/memory/camera_source_memory.h"
#include "platform/memory/participant_pattern.h"
#include "protocol/audio_message.h"
#include "protocol/chat_message.h"
#include "protocol/identity_message.h"
#include "protocol/session_channel_io.h"
#include "tests/support/recording_activity.h"
#include "tests/viewer/call_report_text.h"
#include "tests/viewer/recording_viewer_observer.h"
#include "viewer/viewer_call_chat.h"
#include "viewer/viewer_camera_uplink.h"
#include "viewer/viewer_control_messages.h"
#include "viewer/viewer_message_handlers.h"
#include "viewer/viewer_service.h"

namespace velmor::test {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr auto kCameraInterval = std::chrono::milliseconds(500);
// A talker says one five-second sentence, once everyone is in, so every member hears it.
// Every message of this party waits behind its voice on the one connection: a talker
// that never stops would offer the host's reader, on a loaded machine, more than it
// reads, and this party's report would wait behind a backlog that only grows.
constexpr int kSpokenFrames = 250;

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        return -1;
    }
    return fd;
}

struct RosterRow {
    bool mic = false;
    bool cameraReaches = false;
};

class CallViewer {
  public:
    CallViewer(int index, std::string roles, size_t viewers)
        : index_(index), roles_(std::move(roles)), viewers_(viewers) {}

    int Run(int port) {
        session_->socket = Connect(port);
        auto channel = std::make_unique<SecureChannel>();
        if (session_->socket < 0 || !channel->Handshake(session_->socket, true, "CLIENT")) {
            return 3;
        }
        session_->Attach(std::move(channel));
        session_->authorised = true;
        session_->streaming = true;
        session_->running = true;
        session_->hostHasCallMedia = true;
        session_->hostShareCapable = true;
        session_->meeting = Has('g') || Has('p');
        const auto identity = EncodeIdentityMessage("party-" + std::to_string(index_), "");
        if (!identity || !session_->SendBytes(identity->data(), identity->size())) {
            return 4;
        }
        if (session_->meeting) {
            InputPacket declare;
            declare.msg = static_cast<uint32_t>(InputControlCode::MeetingDeclare);
            session_->SendPacket(declare);
        }
        calls_.gate.camera = 1;
        calls_.gate.microphone = Has('m') ? 1 : 0;
        SendCallState(session_, 0, CallDeviceSwitchesOf(calls_.gate));

        {
            ViewerCameraUplink uplink(session_, calls_.gate, calls_.cameraBroadcaster);
            ReadUntilClosed();
            session_->running = false;
            camera_.Stop();
            share_.Stop();
            if (voice_.joinable()) {
                voice_.join();
            }
            if (shareSender_.joinable()) {
                shareSender_.join();
            }
        }
        session_->CloseSocket();
        return 0;
    }

  private:
    bool Has(char role) const { return roles_.find(role) != std::string::npos; }

    void ReadUntilClosed() {
        SessionStreamReader reader(StreamReaderRole::kViewer, session_->Reader());
        ViewerMessageHandlers handlers(viewer_, session_, {});
        while (session_->running.load()) {
            auto message = reader.ReadNext();
            if (!message || !handlers.Handle(*message)) {
                return;
            }
            Observe(*message);
            if (stalled_) {
                // Connected, sending its camera, but never reading again.
                while (g_appRunning.load()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
        }
    }

    void Observe(const SessionMessage& message) {
        auto& state = session_->callState;
        if (const auto* roster = std::get_if<CallRosterHeader>(&message.header)) {
            OnRoster(*roster, message.payload);
        } else if (const auto* picture = std::get_if<CameraHeader>(&message.header)) {
            std::optional<uint16_t> shown;
            const auto read = [&](int w, int h, const uint8_t* pixels) {
                shown = platform::ReadParticipantPattern(pixels, w, h);
            };
            if (picture->IsShare()) {
                state.WithShareFrame(read);
            } else {
                state.WithFrame(picture->senderId, read);
            }
            if (shown == picture->senderId) {
                (picture->IsShare() ? shares_ : cams_).insert(picture->senderId);
            }
        } else if (const auto* voice = std::get_if<AudioHeader>(&message.header)) {
            voices_.insert(voice->senderId);
        } else if (const auto* chat = std::get_if<ChatHeader>(&message.header)) {
            const std::wstring name = ParticipantName(state, chat->senderId);
            const bool named = chat->senderId == 0 ? name == L"Host" : name.starts_with(L"party-");
            const std::string text(message.payload.begin(), message.payload.end());
            if (named && text == "hello") {
                chats_.insert(chat->senderId);
            }
            if (chat->senderId == 0 && text == "cut") {
                cutAsked_ = true;
                if (Has('c')) {
                    CutMidPicture();
                }
            }
        }
        ReportWhenComplete();
    }

    void OnRoster(const CallRosterHeader& header, std::span<const uint8_t> payload) {
        const auto entries = ParseCallRosterEntries(payload);
        if (!entries) {
            return;
        }
        self_ = header.yourId;
        presenter_ = header.presenterId;
        rows_.clear();
        for (const auto& entry : *entries) {
            if (entry.participantId != self_) {
                rows_[entry.participantId] = {entry.micOn != 0,
                                              entry.cameraOn != 0 && entry.cameraAllowed != 0};
            }
        }
        if (!camera_.Running()) {
            camera_.SetParticipantId(self_);
            (void)camera_.Start("", [this](const platform::CameraPicture& picture) {
                calls_.cameraBroadcaster.SubmitCapturedFrame(picture.width, picture.height,
                                                             picture.pixels, picture.length);
            });
        }
        if (!everyoneIn_ && entries->size() == viewers_ + 1) {
            everyoneIn_ = true;
            OnEveryoneIn();
        }
    }

    void OnEveryoneIn() {
        common::Logger::GetCoreLogger()->info("[TEST] party-{} sees everyone in the call.", index_);
        SendChat(L"hello");
        if (Has('m')) {
            voice_ = std::thread([this] { SendVoice(); });
        }
        if (Has('p')) {
            InputPacket claim;
            claim.msg = static_cast<uint32_t>(InputControlCode::PresenterSlot);
            claim.value = 1;
            session_->SendPacket(claim);
            shareSender_ = std::thread([this] { SendShare(); });
        }
        stalled_ = Has('s');
    }

    // A picture header that promises more than ever comes, then the process is gone.
    void CutMidPicture() {
        CameraHeader header;
        header.payloadLength = 5000;
        header.width = kWidth;
        header.height = kHeight;
        const auto head = EncodeCameraHeader(header);
        session_->SendBytes(head.data(), head.size());
        const std::vector<uint8_t> part(1000, 0x5A);
        session_->SendBytes(part.data(), part.size());
        _exit(0);
    }

    void SendChat(const std::wstring& text) {
        if (session_->meeting.load()) {
            SendMeetingChat(activity_.journal, session_.get(), text);
            return;
        }
        // An ordinary member writes the same record.
        const auto record = EncodeChatMessage(ChatHeader{}, ChatUtf8(text));
        if (record) {
            session_->SendBytes(record->data(), record->size());
        }
    }

    // A 440 Hz tone, one 20 ms Opus packet at a time, for kSpokenFrames packets.
    void SendVoice() {
        auto engine = audio::CreateAudioEngine();
        audio::AudioConfig config;
        config.channels = 1;
        config.captureSystemAudio = false;
        if (!engine->Initialize(config)) {
            return;
        }
        audio::AudioFrame frame;
        frame.sampleRate = config.sampleRate;
        frame.channels = 1;
        frame.samplesPerChannel = config.SamplesPerFrame();
        frame.pcm.resize(frame.samplesPerChannel);
        uint64_t sample = 0;
        for (int spoken = 0; spoken < kSpokenFrames && session_->running.load(); ++spoken) {
            for (auto& value : frame.pcm) {
                value = static_cast<int16_t>(
                    8000 * std::sin(2 * std::numbers::pi * 440 * double(sample++) / 48000));
            }
            const auto packet = engine->EncodeFrame(frame);
            if (packet) {
                MicHeader header;
                header.magic = kMagicMic;
                header.sequence = packet->sequence;
                header.channels = 1;
                const auto message = EncodeAudioMessage(header, packet->payload);
                if (message) {
                    session_->SendBytes(message->data(), message->size());
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // A screen showing this party's id, encoded by a broadcaster of its own.
    void SendShare() {
        const uint64_t subscription = shareEncoder_.Subscribe();
        share_.SetParticipantId(self_);
        (void)share_.Start("", [this](const platform::CameraPicture& picture) {
            shareEncoder_.SubmitCapturedFrame(picture.width, picture.height, picture.pixels,
                                              picture.length);
        });
        camera::EncodedCameraFrame frame;
        while (session_->running.load()) {
            if (!shareEncoder_.WaitForFrame(subscription, frame, 200)) {
                continue;
            }
            CameraHeader header;
            header.magic = kMagicShare;
            header.sequence = frame.sequence;
            header.width = frame.width;
            header.height = frame.height;
            if (const auto message = EncodeCameraMessage(header, frame.bytes)) {
                session_->SendBytes(message->data(), message->size());
            }
        }
        shareEncoder_.Unsubscribe(subscription);
    }

    void ReportWhenComplete() {
        // The roster's rows are everyone but this party: the host and the other viewers.
        const bool cutMemberGone = cutAsked_ && rows_.size() < viewers_;
        if (reported_ || !everyoneIn_ || stalled_ || presenter_ == kNoParticipant ||
            !cutMemberGone) {
            return;
        }
        std::set<uint16_t> wantCams, wantVoices, wantChat, wantShare;
        for (const auto& [id, row] : rows_) {
            wantChat.insert(id);
            if (row.cameraReaches) {
                wantCams.insert(id);
            }
            if (row.mic) {
                wantVoices.insert(id);
            }
        }
        if (presenter_ != kNoParticipant && presenter_ != self_) {
            wantShare.insert(presenter_);
        }
        const auto covers = [](const std::set<uint16_t>& got, const std::set<uint16_t>& want) {
            return std::includes(got.begin(), got.end(), want.begin(), want.end());
        };
        if (!covers(cams_, wantCams) || !covers(voices_, wantVoices) || !covers(chats_, wantChat) ||
            !covers(shares_, wantShare)) {
            return;
        }
        const auto present = [&](const std::set<uint16_t>& got) {
            std::set<uint16_t> kept;
            for (const uint16_t id : got) {
                if (rows_.contains(id)) {
                    kept.insert(id);
                }
            }
            return JoinedIds(kept);
        };
        bool echoed = false;
        for (const auto& line : session_->callState.ChatLog()) {
            echoed = echoed || (line.senderId == self_ && line.text == L"hello" &&
                                line.senderName == L"party-" + std::to_wstring(index_));
        }
        const std::string report = "report cams=" + present(cams_) + " voices=" + present(voices_) +
                                   " chat=" + present(chats_) + " share=" + present(shares_) +
                                   " echo=" + (echoed ? "1" : "0");
        reported_ = true;
        common::Logger::GetCoreLogger()->info("[TEST] party-{}: {}", index_, report);
        SendChat(std::wstring(report.begin(), report.end()));
    }

    const int index_;
    const std::string roles_;
    const size_t viewers_;
    test::RecordingViewerObserver reports_;
    test::RecordingActivity activity_;
    media::CallService calls_;
    ClipboardSync clipboard_;
    ViewerService viewer_{reports_, calls_, clipboard_, activity_.journal};
    std::shared_ptr<ViewerSession> session_ = std::make_shared<ViewerSession>();
    platform::MemoryCameraSource camera_{0, kWidth, kHeight, kCameraInterval};
    platform::MemoryCameraSource share_{0, kWidth, kHeight, kCameraInterval};
    camera::CameraBroadcaster shareEncoder_{calls_.gate};
    std::thread voice_;
    std::thread shareSender_;
    uint16_t self_ = 0;
    uint16_t presenter_ = kNoParticipant;
    std::map<uint16_t, RosterRow> rows_;
    std::set<uint16_t> cams_, voices_, chats_, shares_;
    bool everyoneIn_ = false;
    bool cutAsked_ = false;
    bool stalled_ = false;
    bool reported_ = false;
};

}  // namespace
}  // namespace velmor::test

int main(int argc, char** argv) {
    if (argc < 6) {
        return 2;
    }
    velmor::common::Logger::Initialize(argv[5], "velmor");
    const int result = velmor::test::CallViewer(std::atoi(argv[2]), argv[3],
                                                static_cast<size_t>(std::atoi(argv[4])))
                           .Run(std::atoi(argv[1]));
    velmor::common::Logger::Shutdown();
    return result;
}
