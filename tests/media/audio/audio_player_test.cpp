#include "media/audio/audio_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "media/audio/audio_engine.h"
#include "media/audio/players_in_use.h"
#include "platform/clock.h"
#include "tests/support/pulse_audio_streams.h"
#include "tests/support/stalled_reader_audio.h"
#include "tests/support/test_requirements.h"
#include "tests/support/wait_until.h"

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

// A host that sends the packets in turn, one every 20 ms, from its own thread, over and
// over until stopped but at least once through.
class RepeatingHost {
  public:
    RepeatingHost(Player& player, const std::vector<std::vector<uint8_t>>& packets)
        : thread_([this, &player, &packets] {
              for (uint32_t n = 0; sending_ || n < packets.size(); ++n) {
                  Submit(player, 0, packets[n % packets.size()], n + 1);
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~RepeatingHost() { Stop(); }
    void Stop() {
        sending_ = false;
        if (thread_.joinable())
            thread_.join();
    }

  private:
    std::atomic<bool> sending_{true};
    std::thread thread_;
};

// A player of packets from a paced host, and what its output is heard to play. The
// listener is to settle before the host sends its first packet.
struct PlayedAndHeard {
    explicit PlayedAndHeard(test::MarkedAudio marked)
        : audio(std::move(marked)), host(player, audio.Packets()) {}
    test::HeardOutput heard;
    audio::Loudspeaker loudspeaker;
    Player player{"test", loudspeaker};
    test::MarkedAudio audio;
    test::PacedHost host;

    std::vector<test::HeardSound> Sounds() const { return test::HeardSounds(heard, audio, host); }
    // Listens on until a sound that arrived at `arrivalNs` is heard if the player is no
    // further behind than `behindNs`; false only for a hang.
    bool ListenPast(int64_t arrivalNs, int64_t behindNs) {
        return heard.HeardUntil(arrivalNs + behindNs);
    }
};

// How much further behind arrival than before a stall a player may be heard after it:
// half the stall (1.4 s), so only a player that plays the backlog it was handed fails,
// however busy the machine.
constexpr int64_t kAfterStallSlackNs = 700'000'000;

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
    // Until a monitor stream has settled the sink takes what plays in bursts, more than
    // the player keeps queued.
    test::HeardOutput settled;
    ASSERT_TRUE(settled.Settled());
    RepeatingHost host(player, packets);
    EXPECT_TRUE(test::HearsTone("vsink.monitor", 2, 1000)) << "the tone was never heard";
    host.Stop();
    EXPECT_TRUE(player.IsRunning());
    EXPECT_GE(player.FramesPlayed(), 140u);
    player.Stop();
    EXPECT_FALSE(player.IsRunning());
    EXPECT_EQ(player.VoiceCount(), 0u);
}

// The sound server restarts while the player plays: once it answers again, what
// arrives is heard again, without a new session.
TEST_F(PulseAudioTest, PlayerIsHeardAgainAfterTheSoundServerRestarts) {
    audio::Loudspeaker loudspeaker;
    Player player("test", loudspeaker);
    const auto packets = TonePackets(50, 2, 1000);
    RepeatingHost host(player, packets);
    ASSERT_TRUE(test::WaitUntil([&] { return player.FramesPlayed() >= 10; }));
    server_->Kill();
    ASSERT_TRUE(server_->Launch());
    test::HeardOutput settled;
    ASSERT_TRUE(settled.Settled());
    // However long the player takes to open the device again.
    EXPECT_TRUE(test::HearsTone("vsink.monitor", 2, 1000))
        << "nothing heard after the sound server came back";
}

// A reader that stalls for 1.4 s and then hands over its whole backlog at once: the
// player skips to the newest of it and stays as close behind arrival as it was before;
// every marker from the backlog's newest on is heard, and nothing out of order. (A
// sound is heard as two when the output ran dry in its middle, so a marker may repeat
// at once, never after a later one.)
TEST_F(PulseAudioTest, PlayerStaysCloseBehindArrivalAfterAStalledReaderCatchesUp) {
    // A marker every 500 ms; the stall begins once the codec's tail of 49 is sent, and
    // ends on 124.
    const std::vector<size_t> markers = {24, 49, 74, 99, 124, 149, 174, 199, 224};
    PlayedAndHeard session(test::MarkedAudio(250, markers));
    ASSERT_TRUE(session.heard.Settled());
    auto& host = session.host;
    host.SendUpTo(54);
    host.StallUntil(124);
    host.SendUpTo(249);

    const auto behindBeforeNs = [&] {
        const auto first = test::FirstHeard(session.Sounds());
        return std::max(first.contains(24) ? first.at(24) : 0,
                        first.contains(49) ? first.at(49) : 0);
    };
    const int64_t mostBehindNs = behindBeforeNs() + kAfterStallSlackNs;
    ASSERT_TRUE(session.heard.HeardUntil(host.ArrivalNs(224) + mostBehindNs));
    session.heard.Stop();

    std::vector<size_t> order;
    for (const auto& sound : session.Sounds()) {
        ASSERT_TRUE(sound.marker) << "a sound that is no marker";
        order.push_back(*sound.marker);
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << ::testing::PrintToString(order);
    // The stale markers of the backlog (74 and 99) may be given up; no other.
    const auto first = test::FirstHeard(session.Sounds());
    for (size_t n : {24, 49, 124, 149, 174, 199, 224}) {
        ASSERT_TRUE(first.contains(n))
            << "marker " << n << " was not heard: " << ::testing::PrintToString(order);
        if (n >= 124) {
            EXPECT_LE(first.at(n), mostBehindNs)
                << "marker " << n << " was heard " << first.at(n) / 1'000'000
                << " ms after it arrived; before the stall "
                << (mostBehindNs - kAfterStallSlackNs) / 1'000'000 << " ms";
        }
    }
}

// Mute silences at once what a caught-up reader had queued; unmute plays what arrives
// from then on, not what came before or while muted.
TEST_F(PulseAudioTest, PlayerMuteIsHeardAtOnceAndUnmuteStartsFromNow) {
    // A tone until well into the mute, silence from there on but for one marker.
    std::set<size_t> toned;
    for (size_t n = 0; n < 150; ++n)
        toned.insert(n);
    PlayedAndHeard session(test::MarkedAudio(250, {199}, toned));
    ASSERT_TRUE(session.heard.Settled());
    auto& heard = session.heard;
    auto& host = session.host;
    host.SendUpTo(49);
    host.StallUntil(99);
    session.player.SetMuted(true);
    const int64_t mutedNs = platform::SteadyNowNs();
    host.SendUpTo(174);
    session.player.SetMuted(false);
    const int64_t unmutedNs = platform::SteadyNowNs();
    host.SendUpTo(249);

    const auto first = session.Sounds();
    ASSERT_FALSE(first.empty()) << "the tone was not heard";
    const int64_t behindBeforeNs = first.front().atNs - host.ArrivalNs(0);
    ASSERT_TRUE(heard.HeardUntil(host.ArrivalNs(199) + behindBeforeNs + kAfterStallSlackNs));
    heard.Stop();

    // What was queued at the mute may still be on its way out of the device, but the
    // tone that arrived while muted (until 1 s into the mute) is never heard.
    EXPECT_FALSE(heard.LoudBetween(mutedNs + (unmutedNs - mutedNs) / 2, unmutedNs));
    const auto sounds = session.Sounds();
    const auto after = std::find_if(sounds.begin(), sounds.end(),
                                    [&](const auto& sound) { return sound.atNs >= unmutedNs; });
    ASSERT_NE(after, sounds.end()) << "nothing was heard after unmute";
    EXPECT_EQ(after->marker, std::optional<size_t>(199)) << "the first sound after unmute";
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
