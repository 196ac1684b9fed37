#include "host/audio_push_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "media/audio/audio_broadcaster.h"
#include "protocol/audio_message.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_audio_streams.h"
#include "tests/support/temp_dir.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

// One connection's audio push loop on its own thread, against a recording sender.
class AudioPushLoopTest : public test::PulseAudioTest {
  protected:
    void Start(std::function<bool()> anyRemoteMicOn = nullptr) {
        context_ = std::make_unique<AudioPushContext>(AudioPushContext{
            tag_, running_, audioOn_, sender_, audio_, std::move(anyRemoteMicOn), nullptr});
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
}

}  // namespace
}  // namespace velmor
