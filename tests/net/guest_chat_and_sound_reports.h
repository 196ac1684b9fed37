#pragma once

// What reaches a meeting guest probe that has no listener of its own for it, reported on
// its descriptor: "chat TEXT" for every chat line, "sound N" when the host's sound played
// there rose to N frames (at most every 100 ms). Both are looked at every 10 ms on a
// thread of its own, until the reports are destroyed.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/audio/audio_player.h"
#include "media/call_state.h"
#include "tests/support/probe_reporter.h"

namespace velmor::test {

class GuestChatAndSoundReports {
  public:
    // The chat lines so far, oldest first.
    using ChatLog = std::function<std::vector<call::ChatMessage>()>;

    GuestChatAndSoundReports(ProbeReporter& report, ChatLog chat, const vieweraudio::Player& sound)
        : thread_([this, &report, chat = std::move(chat), &sound] { Watch(report, chat, sound); }) {
    }
    ~GuestChatAndSoundReports() {
        stopping_ = true;
        thread_.join();
    }
    GuestChatAndSoundReports(const GuestChatAndSoundReports&) = delete;
    GuestChatAndSoundReports& operator=(const GuestChatAndSoundReports&) = delete;

  private:
    void Watch(ProbeReporter& report, const ChatLog& chat, const vieweraudio::Player& sound) {
        using namespace std::chrono_literals;
        size_t seen = 0;
        uint64_t played = 0;
        auto playedReportedAt = std::chrono::steady_clock::now();
        while (!stopping_.load()) {
            const auto log = chat();
            for (; seen < log.size(); ++seen)
                report.Line("chat " + std::string(log[seen].text.begin(), log[seen].text.end()));
            const uint64_t nowPlayed = sound.FramesPlayed();
            const auto now = std::chrono::steady_clock::now();
            if (nowPlayed > played && now - playedReportedAt >= 100ms) {
                played = nowPlayed;
                playedReportedAt = now;
                report.Line("sound " + std::to_string(played));
            }
            std::this_thread::sleep_for(10ms);  // the looks' pace, not a wait for anything
        }
    }

    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace velmor::test
