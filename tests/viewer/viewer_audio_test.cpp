#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "media/audio/audio_engine.h"
#include "media/audio/audio_player.h"
#include "platform/main_queue.h"
#include "protocol/audio_message.h"
#include "protocol/call_roster_message.h"
#include "tests/support/pulse_audio_streams.h"
#include "tests/support/test_requirements.h"
#include "tests/support/wait_until.h"
#include "tests/viewer/accepted_session.h"
#include "viewer/viewer_receive_loop.h"

namespace velmor {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes OpusPacket(uint16_t channels) {
    audio::AudioEngine encoder;
    EXPECT_TRUE(encoder.Initialize(audio::AudioConfig{48000, channels, 64000, 20, true, ""}));
    auto packet = encoder.EncodeFrame(
        audio::AudioFrame{48000, channels, 960, test::Sine(440, 960, channels), 0});
    return packet ? packet->payload : Bytes{};
}

Bytes AudioMessage(uint32_t magic, uint16_t sender, uint8_t channels, uint32_t rate = 48000,
                   uint32_t sequence = 1) {
    AudioHeader header;
    header.magic = magic;
    header.sequence = sequence;
    header.sampleRate = rate;
    header.channels = channels;
    header.senderId = sender;
    return *EncodeAudioMessage(header, OpusPacket(channels == 2 ? 2 : 1));
}

// The host's screen audio and call voices as the viewer's receive loop gets them.
class ViewerAudioTest : public test::AcceptedSessionTest {
  protected:
    void SetUp() override {
        audio_ = std::make_unique<test::PulseAudioServer>();
        VELMOR_SKIP_UNLESS(audio_->Started(), "no PulseAudio daemon could start here");
        AcceptedSessionTest::SetUp();
    }
    void TearDown() override {
        // Before the sound server goes.
        calls_.players.screen.Stop();
        calls_.players.voices.Stop();
        if (audio_->Started())
            AcceptedSessionTest::TearDown();
        audio_.reset();
    }

    void RunAgainst(const std::vector<Bytes>& script) {
        std::thread host([&] {
            for (const auto& message : script)
                ASSERT_TRUE(hostChannel_.SendAll(message.data(), message.size()));
            ::shutdown(sockets_.Second(), SHUT_WR);
        });
        ViewerMessageHandlers handlers(viewer_, session_, {});
        ReceiveTiming timing;
        ReceiveHostMessages(*session_, handlers, timing);
        host.join();
    }

    std::unique_ptr<test::PulseAudioServer> audio_;
};

TEST_F(ViewerAudioTest, PlaysScreenAudioAndOnlyTheVoicesOfRosterMembers) {
    std::vector<CallRosterEntry> rows(2);
    rows[0].participantId = 0;
    rows[1].participantId = 5;
    RunAgainst({
        // A voice before any roster names nobody.
        AudioMessage(kMagicMic, 5, 1),
        *EncodeCallRoster(5, kNoParticipant, rows),
        AudioMessage(kMagicMic, 0, 1),
        AudioMessage(kMagicMic, 5, 1),
        AudioMessage(kMagicMic, 9, 1),
        // Screen audio in a format nothing here sends is dropped; the session goes on.
        AudioMessage(kMagicAudio, 0, 2, 44100),
        AudioMessage(kMagicAudio, 0, 2),
    });
    EXPECT_EQ(calls_.players.voices.VoiceCount(), 2u);
    EXPECT_TRUE(calls_.players.screen.IsRunning());
    EXPECT_EQ(calls_.players.screen.VoiceCount(), 1u);
}

// This computer's sound server restarts while a host's sound plays: the activity says
// once that the sound cannot be played, and once that it plays again when the server
// answers, however many packets arrive meanwhile.
TEST_F(ViewerAudioTest, PlaybackThatLosesItsSoundServerSaysSoOnceAndThatItPlaysAgain) {
    session_->target = "127.0.0.1";
    std::atomic<bool> sending{true};
    std::thread host([&] {
        for (uint32_t sequence = 1; sending; ++sequence) {
            const Bytes message = AudioMessage(kMagicAudio, 0, 2, 48000, sequence);
            if (!hostChannel_.SendAll(message.data(), message.size()))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::shutdown(sockets_.Second(), SHUT_WR);
    });
    ViewerMessageHandlers handlers(viewer_, session_, {});
    std::thread receiver([&] {
        ReceiveTiming timing;
        ReceiveHostMessages(*session_, handlers, timing);
    });
    const auto said = [&](const std::string& line) {
        return test::WaitUntilPumping([&] { return recorded_.Has(line); });
    };
    const std::string lost =
        "[!] Sound from 127.0.0.1 cannot be played: this computer's sound server dropped it. "
        "It plays again when the server answers.";
    const std::string again = "[+] Sound from 127.0.0.1 plays here again.";

    EXPECT_TRUE(test::WaitUntil([&] { return calls_.players.screen.FramesPlayed() >= 10; },
                                test::kHangLimit));
    audio_->Kill();
    EXPECT_TRUE(said(lost)) << "the sound stopped with nothing said";
    ASSERT_TRUE(audio_->Launch());
    EXPECT_TRUE(said(again)) << "the sound came back with nothing said";
    sending = false;
    host.join();
    receiver.join();
    platform::PumpMainQueue();
    EXPECT_EQ(std::count(recorded_.lines.begin(), recorded_.lines.end(), lost), 1);
    EXPECT_EQ(std::count(recorded_.lines.begin(), recorded_.lines.end(), again), 1);
}

// A guest whose reader fell behind the host skips pictures to catch up, and still plays
// the host's sound and the call's voices it reads meanwhile: dropping them left a guest
// that falls behind often, as a guest of a busy meeting on a loaded machine does, hearing
// nothing at all.
TEST_F(ViewerAudioTest, AReaderBehindTheHostStillPlaysTheSoundItReads) {
    std::vector<CallRosterEntry> rows(2);
    rows[0].participantId = 0;
    rows[1].participantId = 5;
    const std::vector<Bytes> script{
        *EncodeCallRoster(5, kNoParticipant, rows),
        AudioMessage(kMagicAudio, 0, 2, 48000, 1),
        AudioMessage(kMagicMic, 0, 1, 48000, 1),
    };
    SessionStreamReader reader(StreamReaderRole::kViewer, session_->Reader());
    ViewerMessageHandlers handlers(viewer_, session_, {});
    handlers.SetBehind(true);
    for (const auto& message : script) {
        ASSERT_TRUE(hostChannel_.SendAll(message.data(), message.size()));
        auto read = reader.ReadNext();
        ASSERT_TRUE(read);
        ASSERT_TRUE(handlers.Handle(*read));
    }
    EXPECT_EQ(calls_.players.screen.FramesPlayed(), 1u) << "the host's sound was dropped";
    EXPECT_EQ(calls_.players.voices.FramesPlayed(), 1u) << "the call's voice was dropped";
}

}  // namespace
}  // namespace velmor
