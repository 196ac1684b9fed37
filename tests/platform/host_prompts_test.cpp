#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/clock.h"
#include "platform/host_prompts.h"
#include "platform/main_queue.h"
#include "platform/memory/scripted_prompt_windows.h"
#include "tests/support/wait_until.h"

namespace velmor::prompts {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until `done` holds. With `pump` the test thread plays
// the interface thread meanwhile and runs what the main queue holds.
bool WaitUntil(const std::function<bool()>& done, bool pump = true) {
    return pump ? test::WaitUntilPumping(done, test::kHangLimit, 1ms)
                : test::WaitUntil(done, test::kHangLimit, 1ms);
}

// A prompt asked on an engine thread, as the host and viewer threads ask them.
class BackgroundPrompt {
  public:
    BackgroundPrompt(LocalPrompts& prompts, std::function<ConsentAnswer()> ask)
        : prompts_(prompts), thread_([this, ask = std::move(ask)] {
              answer_ = ask();
              finished_ = true;
          }) {}
    // A test that stopped early closes its prompt rather than wait for ever on it.
    ~BackgroundPrompt() {
        while (!finished_) {
            prompts_.DismissAll();
            platform::PumpMainQueue();
            std::this_thread::sleep_for(1ms);
        }
        thread_.join();
    }

    bool Finished() const { return finished_; }
    ConsentAnswer Answer() const { return answer_; }

  private:
    LocalPrompts& prompts_;
    std::atomic<ConsentAnswer> answer_{ConsentAnswer::kDecline};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// A prompt's own limit on the real clock that only a hang reaches: the answer the test
// gives comes first.
constexpr auto kAnsweredFirstMs =
    static_cast<uint32_t>(std::chrono::milliseconds(test::kHangLimit).count());

ConsentSpec SpecWithTimeout(uint32_t timeoutMs) {
    ConsentSpec spec;
    spec.who = "viewer";
    spec.timeoutMs = timeoutMs;
    return spec;
}

class HostPromptsTest : public ::testing::Test {
  protected:
    void TearDown() override { platform::PumpMainQueue(); }

    std::shared_ptr<ScriptedPromptWindows> windows_ = std::make_shared<ScriptedPromptWindows>();
    LocalPrompts prompts_{windows_};
};

TEST_F(HostPromptsTest, EngineThreadGetsTheUsersAnswerAndTheWindowCloses) {
    for (ConsentAnswer answer :
         {ConsentAnswer::kDecline, ConsentAnswer::kAllow, ConsentAnswer::kViewOnly}) {
        windows_->ScriptAnswer(answer);
        BackgroundPrompt prompt(
            prompts_, [this] { return prompts_.AskConsent(SpecWithTimeout(kAnsweredFirstMs)); });
        ASSERT_TRUE(WaitUntil([&] { return prompt.Finished(); }));
        EXPECT_EQ(prompt.Answer(), answer);
    }
    const auto shown = windows_->Windows();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].consent.who, "viewer");
    EXPECT_FALSE(shown[0].modal);
    EXPECT_EQ(windows_->OpenWindows(), 0u);
}

TEST_F(HostPromptsTest, UnansweredPromptTimesOutOnTheClock) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    windows_->ScriptNoAnswer();
    BackgroundPrompt prompt(prompts_,
                            [this] { return prompts_.AskConsent(SpecWithTimeout(5000)); });
    ASSERT_TRUE(WaitUntil([&] { return windows_->OpenWindows() == 1; }));
    ASSERT_TRUE(clock.WaitForSleepers(1)) << "the caller has taken its starting time";

    clock.AdvanceMs(4999);
    ASSERT_TRUE(clock.WaitForSleepers(1)) << "the caller has looked at the new time";
    platform::PumpMainQueue();
    EXPECT_EQ(windows_->OpenWindows(), 1u) << "nothing was answered for the caller yet";

    clock.AdvanceMs(1);
    ASSERT_TRUE(WaitUntil([&] { return prompt.Finished(); }));
    EXPECT_EQ(prompt.Answer(), ConsentAnswer::kTimedOut);
    EXPECT_EQ(windows_->OpenWindows(), 0u);
}

TEST_F(HostPromptsTest, ClickInTheSameInstantAsTheTimeOutKeepsTheFirstAnswer) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    windows_->ScriptNoAnswer();
    BackgroundPrompt prompt(prompts_,
                            [this] { return prompts_.AskConsent(SpecWithTimeout(5000)); });
    ASSERT_TRUE(WaitUntil([&] { return windows_->OpenWindows() == 1; }));
    ASSERT_TRUE(clock.WaitForSleepers(1));

    // The waiting thread posts the time-out; the click reaches the window before the
    // interface thread runs that post.
    clock.AdvanceMs(5000);
    ASSERT_TRUE(clock.WaitForSleepers(1)) << "the caller has posted its time-out";
    windows_->Answer(0, ConsentAnswer::kAllow);
    ASSERT_TRUE(WaitUntil([&] { return prompt.Finished(); }));
    EXPECT_EQ(prompt.Answer(), ConsentAnswer::kAllow);
}

TEST_F(HostPromptsTest, CallerGivesUpWhenTheInterfaceNeverRunsAndLateAnswersAreHarmless) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    windows_->ScriptNoAnswer();
    windows_->ScriptNoAnswer();
    {
        BackgroundPrompt consent(prompts_,
                                 [this] { return prompts_.AskConsent(SpecWithTimeout(5000)); });
        std::atomic<bool> typedSomething{false};
        BackgroundPrompt password(prompts_, [this, &typedSomething] {
            std::string out = "untouched";
            const bool ok = prompts_.AskPassword("title", "message", "Connect", out);
            typedSomething = out != "untouched";
            return ok ? ConsentAnswer::kAllow : ConsentAnswer::kDecline;
        });
        // Nobody pumps the interface thread: the consent caller waits its time-out plus
        // ten seconds, the password caller five minutes.
        ASSERT_TRUE(clock.WaitForSleepers(2)) << "both callers have taken their starting time";
        clock.AdvanceMs(15000);
        ASSERT_TRUE(WaitUntil([&] { return consent.Finished(); }, /*pump=*/false));
        EXPECT_EQ(consent.Answer(), ConsentAnswer::kDecline);
        ASSERT_TRUE(clock.WaitForSleepers(1)) << "the password caller has looked at the new time";
        EXPECT_FALSE(password.Finished());

        clock.AdvanceMs(300000);
        ASSERT_TRUE(WaitUntil([&] { return password.Finished(); }, /*pump=*/false));
        EXPECT_EQ(password.Answer(), ConsentAnswer::kDecline);
        EXPECT_FALSE(typedSomething);
    }
    // The interface thread catches up: the windows open and close again, and a user's
    // click on them after the callers are gone changes nothing.
    platform::PumpMainQueue();
    ASSERT_EQ(windows_->Windows().size(), 2u);
    EXPECT_EQ(windows_->OpenWindows(), 0u);
    windows_->Answer(0, ConsentAnswer::kAllow);
    windows_->Answer(1, ConsentAnswer::kAllow, "123456");
    EXPECT_EQ(platform::PumpMainQueue(), 0u);
}

TEST_F(HostPromptsTest, DismissAllDeclinesEveryOpenPrompt) {
    windows_->ScriptNoAnswer();
    windows_->ScriptNoAnswer();
    BackgroundPrompt consent(prompts_, [this] { return prompts_.AskConsent(SpecWithTimeout(0)); });
    BackgroundPrompt password(prompts_, [this] {
        std::string out;
        return prompts_.AskPassword("t", "m", "OK", out) ? ConsentAnswer::kAllow
                                                         : ConsentAnswer::kDecline;
    });
    ASSERT_TRUE(WaitUntil([&] { return windows_->OpenWindows() == 2; }));

    std::thread([this] { prompts_.DismissAll(); }).join();
    ASSERT_TRUE(WaitUntil([&] { return consent.Finished() && password.Finished(); }));
    EXPECT_EQ(consent.Answer(), ConsentAnswer::kDecline);
    EXPECT_EQ(password.Answer(), ConsentAnswer::kDecline);
    EXPECT_EQ(windows_->OpenWindows(), 0u);
}

TEST_F(HostPromptsTest, InterfaceThreadCallerWaitsInItsOwnEventLoop) {
    windows_->ScriptAnswer(ConsentAnswer::kAllow, "12 34 56");
    std::string typed = "before";
    EXPECT_TRUE(
        prompts_.AskPassword("Velmor Remote - password required", "Enter it:", "Connect", typed));
    EXPECT_EQ(typed, "12 34 56");

    windows_->ScriptAnswer(ConsentAnswer::kDecline, "ignored");
    typed = "before";
    EXPECT_FALSE(prompts_.AskPassword("t", "m", "OK", typed));
    EXPECT_EQ(typed, "before");

    const auto shown = windows_->Windows();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0].isPassword);
    EXPECT_TRUE(shown[0].modal);
    EXPECT_EQ(shown[0].password.okLabel, "Connect");
}

TEST_F(HostPromptsTest, InterfaceThreadPromptTimesOutOnTheClock) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    windows_->ScriptNoAnswer();
    std::thread advance([&clock] {
        // Should the prompt never look at the clock, the time still moves, and the test
        // fails on the answer instead of waiting for ever.
        EXPECT_TRUE(clock.WaitForSleepers(1));
        clock.AdvanceMs(2000);
    });
    EXPECT_EQ(prompts_.AskConsent(SpecWithTimeout(2000)), ConsentAnswer::kTimedOut);
    advance.join();
}

TEST(HostPromptsWithoutWindowsTest, EveryPromptDeclinesAtOnce) {
    LocalPrompts prompts_;
    EXPECT_EQ(prompts_.AskConsent(ConsentSpec{}), ConsentAnswer::kDecline);
    std::string out = "kept";
    EXPECT_FALSE(prompts_.AskPassword("t", "m", "OK", out));
    EXPECT_EQ(out, "kept");
}

}  // namespace
}  // namespace velmor::prompts
