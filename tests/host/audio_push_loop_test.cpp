#include "host/audio_push_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "media/audio/audio_broadcaster.h"
#include "platform/main_queue.h"
#include "protocol/audio_message.h"
#include "protocol/notice_messages.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_audio_streams.h"
#include "tests/support/recording_activity.h"
#include "tests/support/temp_dir.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

// What the viewer was sent, in order: 'a' for sound, '0' and '1' for the notices that
// the host's sound is off and on again.
std::string SoundStory(const std::vector<std::vector<uint8_t>>& calls) {
    std::string story;
    for (const auto& bytes : calls) {
        if (ParseAudioHeader(bytes)) {
            if (story.empty() || story.back() != 'a')
                story += 'a';
        } else if (auto notice = DecodeNotice(bytes);
                   notice && notice->code == static_cast<uint32_t>(NoticeCode::HostSound)) {
            story += notice->value == 0 ? '0' : '1';
        }
    }
    return story;
}

// One connection's audio push loop on its own thread, against a recording sender.
class AudioPushLoopTest : public test::PulseAudioTest {
  protected:
    void Start(std::function<bool()> anyRemoteMicOn = nullptr) {
        context_ = std::make_unique<AudioPushContext>(
            AudioPushContext{tag_, running_, audioOn_, sender_, audio_, std::move(anyRemoteMicOn),
                             nullptr, &activity_.journal});
        loop_ = std::thread([this] { AudioPushLoop(*context_); });
    }
    void TearDown() override {
        running_ = false;
        if (loop_.joinable())
            loop_.join();
        PulseAudioTest::TearDown();
    }

    size_t Calls() {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    size_t Subscribers() { return audio_.SubscriberCount(); }

    std::string Story() {
        std::lock_guard lock(mutex_);
        return SoundStory(calls_);
    }
    size_t ActivityCount(const std::string& line) {
        platform::PumpMainQueue();
        return static_cast<size_t>(
            std::count(activity_.lines.begin(), activity_.lines.end(), line));
    }

    test::RecordingActivity activity_;
    audio::OwnPlayback ownPlayback_;
    hostaudio::AudioBroadcaster audio_{ownPlayback_};
    const std::string tag_ = "PushTest";
    platform::RunFlag running_{true};
    std::atomic<bool> audioOn_{true};
    std::atomic<bool> failSends_{false};
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> calls_;
    SessionSender sender_{[this](std::span<const uint8_t> bytes, int64_t) {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(bytes.begin(), bytes.end());
        return !failSends_.load();
    }};
    std::unique_ptr<AudioPushContext> context_;
    std::thread loop_;
};

TEST_F(AudioPushLoopTest, SendsHeaderThenOpusWhileTheViewerWantsAudio) {
    Start();
    ASSERT_TRUE(test::WaitUntil([&] { return Calls() >= 10; }));
    std::lock_guard lock(mutex_);
    // Each message is written whole: the header, then its Opus bytes.
    for (size_t i = 0; i < 10; ++i) {
        auto header = ParseAudioHeader(calls_[i]);
        ASSERT_TRUE(header) << i;
        EXPECT_EQ(header->magic, kMagicAudio);
        EXPECT_EQ(header->channels, 2);
        EXPECT_EQ(header->sampleRate, 48000u);
        EXPECT_EQ(header->frameDurationMs, 20);
        EXPECT_EQ(header->senderId, 0);
        EXPECT_EQ(header->sequence, i + 1);
        EXPECT_EQ(header->payloadLength, calls_[i].size() - kAudioHeaderSize);
    }
}

TEST_F(AudioPushLoopTest, AudioOffOrARemoteMicrophoneDropsTheSubscription) {
    std::atomic<bool> remoteMic{false};
    test::LogCapture log;
    Start([&] { return remoteMic.load(); });
    ASSERT_TRUE(test::WaitUntil([&] { return Subscribers() == 1; }));

    audioOn_ = false;
    EXPECT_TRUE(test::WaitUntil([&] { return Subscribers() == 0; }));
    audioOn_ = true;
    ASSERT_TRUE(test::WaitUntil([&] { return Subscribers() == 1; }));

    remoteMic = true;
    EXPECT_TRUE(
        log.WaitFor("PushTest: screen audio MUTED to prevent echo (remote microphone live)."));
    EXPECT_TRUE(test::WaitUntil([&] { return Subscribers() == 0; }));
    remoteMic = false;
    EXPECT_TRUE(log.WaitFor("PushTest: screen audio resumed (remote microphone off)."));
    EXPECT_TRUE(test::WaitUntil([&] { return Subscribers() == 1; }));
}

TEST_F(AudioPushLoopTest, AFailedSendEndsTheLoopAndItsSubscription) {
    failSends_ = true;
    Start();
    ASSERT_TRUE(test::WaitUntil([&] { return Calls() >= 1 && Subscribers() == 0; }));
    loop_.join();
    // The first message failed, and nothing was sent after it.
    EXPECT_EQ(Calls(), 1u);
}

// Stands where the sound server will be: takes each connection and closes it, as a
// server that is not ready yet would, and counts them.
class NotYetASoundServer {
  public:
    explicit NotYetASoundServer(const std::filesystem::path& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
        listening_ = fd_ >= 0 &&
                     bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                     listen(fd_, 8) == 0;
    }
    ~NotYetASoundServer() { close(fd_); }
    bool Listening() const { return listening_; }
    // The connections turned away so far.
    int TurnAway() {
        for (int taken; (taken = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            close(taken);
            ++turnedAway_;
        }
        return turnedAway_;
    }

  private:
    int fd_ = -1;
    bool listening_ = false;
    int turnedAway_ = 0;
};

TEST_F(AudioPushLoopTest, ASoundServerThatStartsAfterSoundWasAskedForIsUsedAndSaidOnce) {
    // The host reaches its sound server at an address where, when the viewer asks for
    // sound, nothing serves yet.
    test::TempDir run;
    const std::filesystem::path socket = run / "native";
    test::ScopedEnv address("PULSE_SERVER", ("unix:" + socket.string()).c_str());
    NotYetASoundServer notYet(socket);
    ASSERT_TRUE(notYet.Listening());
    test::LogCapture log;
    Start();
    EXPECT_TRUE(test::WaitUntil([&] { return notYet.TurnAway() >= 3; }, test::kHangLimit))
        << "the capture was not tried again (" << notYet.TurnAway() << " tries)";
    // The server comes up there.
    std::filesystem::remove(socket);
    std::filesystem::create_symlink(server_->Server().substr(5), socket);
    EXPECT_TRUE(test::WaitUntil([&] { return Calls() >= 3; }, test::kHangLimit))
        << "no sound after the server came up";
    EXPECT_TRUE(log.WaitFor("PushTest: a capture device is available now - sound is on."));
    EXPECT_EQ(log.CountAfterFlush("no capture device is available"), 1);
    EXPECT_EQ(log.CountAfterFlush("[AUDIO] Loopback capture unavailable"), 1);
    // On screen, once each: the viewer is told, and so is this computer's user.
    EXPECT_EQ(Story(), "01a");
    EXPECT_EQ(ActivityCount("[+] This computer's sound is captured again - the viewer hears it."),
              1u);
    // One encoder for all the tries.
    EXPECT_EQ(log.CountAfterFlush("AudioEngine initialized"), 1);
}

// The sound server restarts under a running session: the capture opens again once it
// answers, and the viewer hears sound again; both ends are told once that the sound
// stopped and once that it is back.
TEST_F(AudioPushLoopTest, ACaptureTheSoundServerDroppedComesBackWhenTheServerDoes) {
    Start();
    ASSERT_TRUE(test::WaitUntil([&] { return Calls() >= 3; }));
    server_->Kill();
    EXPECT_TRUE(test::WaitUntil([&] { return Story() == "a0"; }, test::kHangLimit))
        << "the viewer was not told the sound stopped: " << Story();
    ASSERT_TRUE(server_->Launch());
    EXPECT_TRUE(test::WaitUntil([&] { return Story().starts_with("a01a"); }, test::kHangLimit))
        << "no sound after the sound server came back: " << Story();
    EXPECT_EQ(Story(), "a01a");
    EXPECT_EQ(ActivityCount("[!] This computer's sound cannot be captured: no sound server "
                            "answers. The viewer hears nothing until one does."),
              1u);
    EXPECT_EQ(ActivityCount("[+] This computer's sound is captured again - the viewer hears it."),
              1u);
}

}  // namespace
}  // namespace velmor
