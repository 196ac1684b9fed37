#include "media/audio/audio_player.h"

#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "media/audio/audio_engine.h"
#include "media/audio/players_in_use.h"
#include "platform/clock.h"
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

// What the default output plays, heard from its monitor on a thread of its own: for every
// millisecond, when it was heard (steady clock) and whether it was loud. The stream is
// read as it is, backlog and all, so each chunk's time follows from the latency after it.
class Loudness {
  public:
    Loudness() {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = 960 * sizeof(int16_t);
        pa_simple* stream = pa_simple_new(nullptr, "test", PA_STREAM_RECORD, "vsink.monitor",
                                          "Loudness", &spec, nullptr, &attr, nullptr);
        if (stream == nullptr)
            return;
        thread_ = std::thread([this, stream] {
            std::vector<int16_t> chunk(960);
            while (running_ && pa_simple_read(stream, chunk.data(), 1920, nullptr) == 0) {
                const pa_usec_t latencyUs = pa_simple_get_latency(stream, nullptr);
                const int64_t endNs =
                    platform::SteadyNowNs() - static_cast<int64_t>(latencyUs) * 1000;
                std::lock_guard lock(mutex_);
                for (size_t ms = 0; ms < 20; ++ms) {
                    int peak = 0;
                    for (size_t i = ms * 48; i < (ms + 1) * 48; ++i)
                        peak = std::max(peak, std::abs(int{chunk[i]}));
                    const int64_t atNs = endNs - static_cast<int64_t>(19 - ms) * 1'000'000;
                    blocks_.push_back({atNs, peak > kLoudPeak});
                }
            }
            pa_simple_free(stream);
        });
    }
    ~Loudness() { Stop(); }
    // Whether it listens and its first two seconds are behind it: a new monitor stream
    // takes that long before the times it reports hold.
    bool Settled() {
        return thread_.joinable() && test::WaitUntil([&] {
                   std::lock_guard lock(mutex_);
                   return blocks_.size() >= 2000;
               });
    }
    void Stop() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    // When sound began after at least 10 ms of quiet.
    std::vector<int64_t> Onsets() const {
        std::vector<int64_t> onsets;
        int quiet = 0;
        for (const auto& block : blocks_) {
            if (block.loud && quiet >= 10)
                onsets.push_back(block.atNs);
            quiet = block.loud ? 0 : quiet + 1;
        }
        return onsets;
    }
    // Whether anything was loud from `fromNs` to `toNs`.
    bool LoudBetween(int64_t fromNs, int64_t toNs) const {
        return std::any_of(blocks_.begin(), blocks_.end(), [&](const auto& block) {
            return block.loud && block.atNs >= fromNs && block.atNs < toNs;
        });
    }

  private:
    static constexpr int kLoudPeak = 3000;
    struct Block {
        int64_t atNs;
        bool loud;
    };
    std::atomic<bool> running_{true};
    std::mutex mutex_;
    std::vector<Block> blocks_;
    std::thread thread_;
};

// A host that sends one 20 ms packet of its audio every 20 ms, and a reader on the viewer
// that hands each to the player as it arrives, or stalls and then hands over the backlog
// at once. Packet n is due at n x 20 ms; each packet's arrival is noted.
class PacedHost {
  public:
    PacedHost(Player& player, std::vector<std::vector<uint8_t>> packets)
        : player_(player), packets_(std::move(packets)), arrivalNs_(packets_.size()) {}

    // Sends the packets up to `last`, every one at its due time.
    void SendUpTo(size_t last) {
        if (next_ == 0)
            start_ = std::chrono::steady_clock::now();
        for (; next_ <= last; ++next_) {
            std::this_thread::sleep_until(start_ + std::chrono::milliseconds(20 * next_));
            Deliver(next_);
        }
    }
    // The reader hands over nothing until `last` is due, then all that waited at once.
    void StallUntil(size_t last) {
        std::this_thread::sleep_until(start_ + std::chrono::milliseconds(20 * last));
        for (; next_ <= last; ++next_)
            Deliver(next_);
    }
    int64_t ArrivalNs(size_t n) const { return arrivalNs_[n]; }

  private:
    void Deliver(size_t n) {
        arrivalNs_[n] = platform::SteadyNowNs();
        Submit(player_, 0, packets_[n], static_cast<uint32_t>(n + 1));
    }

    Player& player_;
    const std::vector<std::vector<uint8_t>> packets_;
    std::vector<int64_t> arrivalNs_;
    // When packet 0 was due: when the first was sent.
    std::chrono::steady_clock::time_point start_;
    size_t next_ = 0;
};

// A player of packets from a paced host, and what its output is heard to play. The
// listener is to settle before the host sends its first packet.
struct PlayedAndHeard {
    explicit PlayedAndHeard(std::vector<std::vector<uint8_t>> packets)
        : host(player, std::move(packets)) {}
    Loudness heard;
    audio::Loudspeaker loudspeaker;
    Player player{"test", loudspeaker};
    PacedHost host;
};

// Opus packets of silence with a 20 ms tone at every index in `markers`.
std::vector<std::vector<uint8_t>> MarkedPackets(size_t count, const std::set<size_t>& markers) {
    audio::AudioEngine encoder;
    EXPECT_TRUE(encoder.Initialize(audio::AudioConfig{48000, 2, 64000, 20, true, ""}));
    std::vector<std::vector<uint8_t>> packets;
    for (size_t n = 0; n < count; ++n) {
        auto pcm =
            markers.contains(n) ? test::Sine(1000, 960, 2, 12000) : std::vector<int16_t>(1920, 0);
        auto packet = encoder.EncodeFrame(audio::AudioFrame{48000, 2, 960, pcm, 0});
        packets.push_back(packet ? packet->payload : std::vector<uint8_t>{});
    }
    return packets;
}

constexpr int64_t kMostBehindArrivalNs = 150'000'000;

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
    Loudness settled;
    ASSERT_TRUE(settled.Settled());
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

// A reader that stalls for 1.5 s and then hands over its whole backlog at once: the
// player keeps only what can still be heard within 150 ms of arrival, plays the newest
// at once and stays that close from then on, every marker heard.
TEST_F(PulseAudioTest, PlayerStaysCloseBehindArrivalAfterAStalledReaderCatchesUp) {
    // A marker every 500 ms; the stall ends on one.
    std::set<size_t> markers;
    for (size_t n = 24; n < 250; n += 25)
        markers.insert(n);
    PlayedAndHeard session(MarkedPackets(250, markers));
    ASSERT_TRUE(session.heard.Settled());
    auto& heard = session.heard;
    auto& host = session.host;
    host.SendUpTo(49);
    host.StallUntil(124);
    host.SendUpTo(249);
    heard.Stop();

    // Each sound is the newest marker that had arrived when it was heard.
    std::set<size_t> found;
    for (int64_t onsetNs : heard.Onsets()) {
        std::optional<size_t> newest;
        for (size_t n : markers) {
            if (host.ArrivalNs(n) <= onsetNs)
                newest = n;
        }
        ASSERT_TRUE(newest) << "a sound before any marker arrived";
        EXPECT_LE(onsetNs - host.ArrivalNs(*newest), kMostBehindArrivalNs) << "marker " << *newest;
        found.insert(*newest);
    }
    // The stale markers of the backlog (74 and 99) may be given up; no other.
    for (size_t n : {24, 49, 124, 149, 174, 199, 224})
        EXPECT_TRUE(found.contains(n)) << "marker " << n << " was not heard";
}

// Mute silences at once what a caught-up reader had queued; unmute plays what arrives
// from then on, not what came before or while muted.
TEST_F(PulseAudioTest, PlayerMuteIsHeardAtOnceAndUnmuteStartsFromNow) {
    // A tone until well into the mute, silence from there on but for one marker.
    std::set<size_t> loud;
    for (size_t n = 0; n < 150; ++n)
        loud.insert(n);
    loud.insert(199);
    PlayedAndHeard session(MarkedPackets(250, loud));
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
    heard.Stop();

    EXPECT_FALSE(heard.LoudBetween(mutedNs + kMostBehindArrivalNs, unmutedNs));
    const auto onsets = heard.Onsets();
    const auto after =
        std::find_if(onsets.begin(), onsets.end(), [&](int64_t at) { return at >= unmutedNs; });
    ASSERT_NE(after, onsets.end()) << "nothing was heard after unmute";
    EXPECT_GE(*after, host.ArrivalNs(199));
    EXPECT_LE(*after - host.ArrivalNs(199), kMostBehindArrivalNs);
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
