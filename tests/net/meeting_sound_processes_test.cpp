#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_streams.h"
#include "tests/net/busy_screen_host.h"
#include "tests/net/cpu_quota.h"
#include "tests/support/audio_signals.h"
#include "tests/support/build_tree_path.h"
#include "tests/support/probe_process.h"
#include "tests/support/pulse_audio_streams.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_requirements.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using test::Probe;

#if defined(__SANITIZE_ADDRESS__)
#define VELMOR_SOUND_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMOR_SOUND_TEST_SANITIZED 1
#endif
#endif

constexpr const char* kSoundPassword = "meeting-sound-password";
// Pictures that change wholly 30 times a second beside the sound on each guest's
// connection.
constexpr const char* kScreenWidth = "640";
constexpr const char* kScreenHeight = "360";
constexpr size_t kGuests = 8;
// Each burst is known by its tone, wherever and whenever it plays.
constexpr std::array kBurstTones = {500.0, 750.0, 1100.0};
// Long enough that a guest held up for a second or two on a loaded machine still plays
// part of each.
constexpr auto kBurst = 2000ms;
constexpr auto kGap = 500ms;
// The host's machine is busy: its whole process gets a fifth of one core, so it reads its
// sound late every tenth of a second (its cgroup's cpu.max, tests/net/cpu_quota.h).
constexpr int kHostMicrosPer100ms = 20'000;
// Long enough for eight guests on a loaded machine to join and play the bursts; only a
// hang reaches it.
constexpr auto kSoundHang = 240s;
// What a guest plays is read in blocks of this many frames, each judged on its own.
constexpr uint32_t kBlockFrames = 4800;

// Listens to what a guest's sound server plays, apart from the code under test, until it
// played each burst or the time allowed is up.
class BurstListener {
  public:
    explicit BurstListener(const std::string& server) {
        const test::ScopedEnv chosen("PULSE_SERVER", server.c_str());
        auto input = platform::OpenAudioInput(platform::AudioInputSource::kDefaultMicrophone,
                                              {48000, 2, kBlockFrames}, "vsink.monitor");
        if (input)
            input_ = std::move(*input);
    }
    ~BurstListener() { Join(); }
    bool Recording() const { return input_ != nullptr; }
    void Start(std::chrono::steady_clock::time_point deadline) {
        thread_ = std::thread([this, deadline] { Listen(deadline); });
    }
    void Join() {
        if (thread_.joinable())
            thread_.join();
    }
    // After Join: whether the burst of tone `i` played.
    bool Heard(size_t i) const { return heard_[i]; }

  private:
    void Listen(std::chrono::steady_clock::time_point deadline) {
        std::vector<int16_t> block(size_t{kBlockFrames} * 2);
        while (std::chrono::steady_clock::now() < deadline && input_->ReadChunk(block)) {
            const auto first = test::FirstChannel(block, 2);
            for (size_t i = 0; i < kBurstTones.size(); ++i) {
                heard_[i] = heard_[i] || test::ToneAt(first, kBurstTones[i]);
            }
            if (std::all_of(heard_.begin(), heard_.end(), [](bool heard) { return heard; }))
                return;
        }
    }

    std::unique_ptr<platform::AudioInput> input_;
    std::array<bool, kBurstTones.size()> heard_{};
    std::thread thread_;
};

// A guest of the meeting: its own sound server, as on a machine of its own, and the
// viewer's whole session in a process that plays there.
struct SoundGuest {
    test::PulseAudioServer audio{/*exportServer=*/false};
    Probe probe;
};

// A real host (the host session service in a process of its own) presents a screen that
// changes wholly 30 times a second to eight guests (the viewer's whole session each, in
// processes of their own, each playing on a sound server of its own) while its sound
// plays a burst of tone after another: every guest plays every burst. The host's machine
// is busy, so it reads its sound late again and again, and each guest falls behind the
// pictures now and then; neither may cost a guest a burst.
TEST(MeetingSoundProcessesTest, EachOfEightGuestsPlaysEveryBurstOfTheHostsSound) {
#if defined(VELMOR_SOUND_TEST_SANITIZED)
    GTEST_SKIP() << "sanitized, eight guests and their eight sound servers need about three "
                    "cores to play sound in real time, and on fewer every guest falls minutes "
                    "behind the host: run it from a Release build";
#endif
    test::TempHome home;
    test::PulseAudioServer hostAudio;
    VELMOR_SKIP_UNLESS(hostAudio.Started(), "no PulseAudio daemon could start here");

    Probe host;
    const auto port =
        test::StartBusyScreenHost(host, kSoundPassword, kScreenWidth, kScreenHeight, kSoundHang);
    ASSERT_TRUE(port) << "the host never listened";

    std::vector<std::unique_ptr<SoundGuest>> guests;
    // One after another: the host takes many sign-ins from one address at once for an
    // attack.
    for (size_t i = 0; i < kGuests; ++i) {
        auto& guest = guests.emplace_back(std::make_unique<SoundGuest>());
        ASSERT_TRUE(guest->audio.Started()) << "guest " << i << "'s sound server";
        const test::ScopedEnv plays("PULSE_SERVER", guest->audio.Server().c_str());
        ASSERT_TRUE(guest->probe.Start({test::InBuildTree(VELMOR_CATCH_UP_GUEST_PROBE), *port,
                                        kSoundPassword, kScreenWidth, kScreenHeight}));
        ASSERT_TRUE(guest->probe.WaitForPrefix(0, "shown ", kSoundHang))
            << "guest " << i << " never showed the host's screen";
    }

    test::CpuQuota busy(host.Pid(), kHostMicrosPer100ms);
    VELMOR_SKIP_UNLESS(busy.Held(), "no cpu cgroup could hold the host (needs root)");

    std::vector<std::unique_ptr<BurstListener>> listeners;
    for (size_t i = 0; i < kGuests; ++i) {
        listeners.push_back(std::make_unique<BurstListener>(guests[i]->audio.Server()));
        ASSERT_TRUE(listeners.back()->Recording()) << "guest " << i << "'s sound server";
    }
    const auto deadline = std::chrono::steady_clock::now() + kSoundHang;
    for (auto& listener : listeners)
        listener->Start(deadline);
    {
        test::ToneBursts bursts("vsink", 2, {kBurstTones.begin(), kBurstTones.end()}, kBurst, kGap);
        EXPECT_TRUE(bursts.Playing()) << "the host's sound server took no tone to capture";
        for (auto& listener : listeners)
            listener->Join();
    }
    for (size_t i = 0; i < kGuests; ++i) {
        for (size_t tone = 0; tone < kBurstTones.size(); ++tone) {
            EXPECT_TRUE(listeners[i]->Heard(tone))
                << "guest " << i << " never played the burst at " << kBurstTones[tone] << " Hz";
        }
    }
}

}  // namespace
}  // namespace velmor
