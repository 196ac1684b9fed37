#include "media/audio/audio_player.h"

#include <gtest/gtest.h>

#include "media/audio/audio_engine.h"
#include "media/audio/players_in_use.h"
#include "tests/support/pulse_audio_streams.h"
#include "tests/support/test_requirements.h"

namespace velmor::vieweraudio {
namespace {

using test::PulseAudioTest;

// Opus packets of a continuous tone, numbered from 1.
std::vector<std::vector<uint8_t>> TonePackets(size_t count, uint16_t channels, double hz) {
    audio::AudioEngine encoder;
    EXPECT_TRUE(encoder.Initialize(audio::AudioConfig{48000, channels, 64000, 20, true, ""}));
    std::vector<std::vector<uint8_t>> packets;
    for (size_t n = 0; n < count; ++n) {
        auto pcm = test::Sine(hz, 960, channels, 12000, n * 960);
        auto packet = encoder.EncodeFrame(audio::AudioFrame{48000, channels, 960, pcm, 0});
        packets.push_back(packet ? packet->payload : std::vector<uint8_t>{});
    }
    return packets;
}

void Submit(Player& player, uint16_t sender, const std::vector<uint8_t>& packet, uint32_t sequence,
            uint8_t channels = 2, uint32_t rate = 48000, uint8_t durationMs = 20) {
    player.SubmitOpus(sender, packet.data(), packet.size(), sequence, rate, channels, durationMs);
}

TEST_F(PulseAudioTest, PlayerConcealsGapsOfOneToFivePackets) {
    struct Case {
        uint32_t next;
        uint64_t concealed;
    };
    // After sequence 7.
    const Case cases[] = {{8, 0}, {10, 2}, {13, 5}, {14, 0}, {5, 0}, {7, 0}};
    const auto packets = TonePackets(2, 2, 440);
    for (const auto& c : cases) {
        audio::Loudspeaker loudspeaker;
        Player player("test", loudspeaker);
        Submit(player, 0, packets[0], 7);
        Submit(player, 0, packets[1], c.next);
        EXPECT_EQ(player.FramesConcealed(), c.concealed) << c.next;
        EXPECT_EQ(player.DecodeErrors(), 0u);
    }
}

TEST_F(PulseAudioTest, PlayerPlaysTheHostsToneOnTheDefaultOutput) {
    audio::Loudspeaker loudspeaker;
    Player player("test", loudspeaker);
    const auto packets = TonePackets(150, 2, 1000);
    std::vector<int16_t> heard;
    std::thread listener([&] { heard = test::Record("vsink.monitor", 2, 2000); });
    for (uint32_t n = 0; n < packets.size(); ++n) {
        Submit(player, 0, packets[n], n + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    listener.join();
    EXPECT_TRUE(player.IsRunning());
    EXPECT_GE(player.FramesPlayed(), 140u);
    ASSERT_GT(heard.size(), 48000u);
    EXPECT_TRUE(test::ToneAt(std::span(heard).subspan(heard.size() - 24000), 1000));
    player.Stop();
    EXPECT_FALSE(player.IsRunning());
    EXPECT_EQ(player.VoiceCount(), 0u);
}

TEST_F(PulseAudioTest, PlayerDropsPacketsOutsideTheWireFormatAndRestartsOnAChannelChange) {
    audio::Loudspeaker loudspeaker;
    Player player("test", loudspeaker);
    const auto packets = TonePackets(1, 2, 440);
    struct Case {
        uint32_t rate;
        uint8_t channels;
        uint8_t durationMs;
    };
    const Case refused[] = {{44100, 2, 20}, {48000, 3, 20}, {48000, 0, 20}, {48000, 2, 40}};
    for (const auto& c : refused) {
        Submit(player, 0, packets[0], 1, c.channels, c.rate, c.durationMs);
        EXPECT_FALSE(player.IsRunning()) << c.rate << " " << int{c.channels};
    }
    Submit(player, 0, packets[0], 1);
    EXPECT_TRUE(player.IsRunning());
    const auto mono = TonePackets(1, 1, 440);
    Submit(player, 0, mono[0], 2, 1);
    EXPECT_TRUE(player.IsRunning());
    EXPECT_EQ(player.VoiceCount(), 1u);
    // Garbage is counted and the voice goes on.
    Submit(player, 0, std::vector<uint8_t>(3, 0xFF), 3, 1);
    EXPECT_EQ(player.DecodeErrors(), 1u);
}

TEST_F(PulseAudioTest, PlayerKeepsAtMostSixteenVoicesAndIgnoresPacketsWhileMuted) {
    audio::Loudspeaker loudspeaker;
    Player player("test", loudspeaker);
    const auto packets = TonePackets(1, 1, 440);
    for (uint16_t sender = 1; sender <= 20; ++sender)
        Submit(player, sender, packets[0], 1, 1);
    EXPECT_EQ(player.VoiceCount(), Player::kMaxVoices);

    player.Stop();
    player.SetMuted(true);
    EXPECT_TRUE(player.IsMuted());
    Submit(player, 1, packets[0], 1, 1);
    EXPECT_FALSE(player.IsRunning());
    player.SetMuted(false);
    Submit(player, 1, packets[0], 1, 1);
    EXPECT_TRUE(player.IsRunning());
}

TEST(PlayerWithoutServer, LatchesAFailedDeviceUntilStop) {
    test::TempDir folder;
    const std::string missing = "unix:" + (folder / "none").string();
    test::ScopedEnv env("PULSE_SERVER", missing.c_str());
    audio::Loudspeaker loudspeaker;
    Player player("test", loudspeaker);
    const auto packets = TonePackets(1, 2, 440);
    Submit(player, 0, packets[0], 1);
    EXPECT_FALSE(player.IsRunning());
    EXPECT_EQ(player.VoiceCount(), 0u);

    // The next packet after Stop tries the device again: now it is there.
    test::PulseAudioServer server(false);
    VELMOR_SKIP_UNLESS(server.Started(), "no PulseAudio daemon could start here");
    test::ScopedEnv present("PULSE_SERVER", server.Server().c_str());
    Submit(player, 0, packets[0], 2);
    EXPECT_FALSE(player.IsRunning());
    player.Stop();
    Submit(player, 0, packets[0], 3);
    EXPECT_TRUE(player.IsRunning());
}

TEST_F(PulseAudioTest, SharedPlayersStopOnlyWhenTheLastSessionEnds) {
    const auto packets = TonePackets(1, 2, 440);
    audio::Loudspeaker loudspeaker;
    Players players(loudspeaker);
    auto first = std::make_unique<PlayersInUse>(players);
    auto second = std::make_unique<PlayersInUse>(players);
    Submit(players.screen, 0, packets[0], 1);
    Submit(players.voices, 3, packets[0], 1);
    first.reset();
    EXPECT_TRUE(players.screen.IsRunning());
    EXPECT_TRUE(players.voices.IsRunning());
    second.reset();
    EXPECT_FALSE(players.screen.IsRunning());
    EXPECT_FALSE(players.voices.IsRunning());
}

}  // namespace
}  // namespace velmor::vieweraudio
