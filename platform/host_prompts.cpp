#include "platform/host_prompts.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/main_queue.h"

namespace velmor::prompts {

// One open prompt, shared by the caller waiting for it and the interface thread. A
// window that answers after its caller has given up writes into this object, which
// the late answer itself keeps alive, never into the caller's finished stack frame.
struct OpenPrompt {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    ConsentAnswer answer = ConsentAnswer::kDecline;
    std::string typed;
    std::unique_ptr<PromptWindow> window;
};

using PromptPtr = std::shared_ptr<OpenPrompt>;

namespace {

using platform::SteadyNowMs;

constexpr auto kWaitSlice = std::chrono::milliseconds(50);
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

struct PromptResult {
    ConsentAnswer answer = ConsentAnswer::kDecline;
    std::string typed;
};
using WindowOpener =
    std::function<std::unique_ptr<PromptWindow>(PromptWindows&, bool modal, WindowAnswer)>;

}  // namespace

// The prompts open now; shared with the work posted to the interface thread, which may
// run after the LocalPrompts object is gone.
struct OpenPrompts {
    std::mutex mutex;
    std::vector<PromptPtr> open;
};

namespace {

using ListPtr = std::shared_ptr<OpenPrompts>;

bool IsDone(const PromptPtr& prompt) {
    std::lock_guard lock(prompt->mutex);
    return prompt->done;
}

PromptResult ResultOf(const PromptPtr& prompt) {
    std::lock_guard lock(prompt->mutex);
    return {prompt->answer, prompt->typed};
}

// Interface thread. The first answer wins; it closes the window and wakes the caller.
void Finish(const ListPtr& listed, const PromptPtr& prompt, ConsentAnswer answer,
            const std::string& typed = {}) {
    std::unique_ptr<PromptWindow> window;
    {
        std::lock_guard lock(prompt->mutex);
        if (prompt->done) {
            return;
        }
        prompt->done = true;
        prompt->answer = answer;
        prompt->typed = typed;
        window = std::move(prompt->window);
    }
    {
        std::lock_guard lock(listed->mutex);
        std::erase(listed->open, prompt);
    }
    window.reset();
    prompt->answered.notify_all();
}

void PostFinish(const ListPtr& listed, const PromptPtr& prompt, ConsentAnswer answer) {
    platform::PostToMainQueue([listed, prompt, answer] { Finish(listed, prompt, answer); });
}

WindowAnswer AnswerTo(const ListPtr& listed, const PromptPtr& prompt) {
    return [listed, weak = std::weak_ptr<OpenPrompt>(prompt)](ConsentAnswer answer,
                                                              const std::string& typed) {
        if (auto alive = weak.lock()) {
            Finish(listed, alive, answer, typed);
        }
    };
}

// Interface thread. A prompt dismissed before its window could be built stays closed.
void OpenWindow(const ListPtr& listed, const PromptPtr& prompt, PromptWindows& windows,
                const WindowOpener& open, bool modal) {
    if (IsDone(prompt)) {
        return;
    }
    std::unique_ptr<PromptWindow> window = open(windows, modal, AnswerTo(listed, prompt));
    std::lock_guard lock(prompt->mutex);
    if (!prompt->done) {
        prompt->window = std::move(window);
    }
}

PromptResult RunOnInterfaceThread(const ListPtr& listed, const PromptPtr& prompt,
                                  PromptWindows& windows, const WindowOpener& open,
                                  uint32_t timeoutMs) {
    OpenWindow(listed, prompt, windows, open, true);
    const int64_t timeoutAt = timeoutMs != 0 ? SteadyNowMs() + timeoutMs : kNever;
    windows.RunEventsUntil([&] {
        if (SteadyNowMs() >= timeoutAt) {
            Finish(listed, prompt, ConsentAnswer::kTimedOut);
        }
        return IsDone(prompt);
    });
    return ResultOf(prompt);
}

PromptResult WaitFromOtherThread(const ListPtr& listed, const PromptPtr& prompt,
                                 const std::shared_ptr<PromptWindows>& windows,
                                 const WindowOpener& open, uint32_t timeoutMs,
                                 const std::function<bool()>& stillWanted) {
    // The time-out counts from the ask: read the clock before the window can show.
    const int64_t start = SteadyNowMs();
    platform::PostToMainQueue(
        [listed, prompt, windows, open] { OpenWindow(listed, prompt, *windows, open, false); });
    const int64_t timeoutAt = timeoutMs != 0 ? start + timeoutMs : kNever;
    const int64_t giveUpAt =
        start + (timeoutMs != 0 ? int64_t{timeoutMs} + kPromptWaitMarginMs : kUntimedPromptWaitMs);
    bool timeoutPosted = false;
    std::unique_lock lock(prompt->mutex);
    while (!prompt->done) {
        const int64_t now = SteadyNowMs();
        if (now >= giveUpAt || (stillWanted && !stillWanted())) {
            // The interface thread did not get to the prompt in time, or the question
            // is withdrawn: close it there and answer for it here.
            lock.unlock();
            PostFinish(listed, prompt, ConsentAnswer::kDecline);
            return {};
        }
        if (now >= timeoutAt && !timeoutPosted) {
            timeoutPosted = true;
            PostFinish(listed, prompt, ConsentAnswer::kTimedOut);
        }
        prompt->answered.wait_for(lock, kWaitSlice);
    }
    return {prompt->answer, prompt->typed};
}

void DismissOpenPrompts(const ListPtr& listed) {
    std::vector<PromptPtr> open;
    {
        std::lock_guard lock(listed->mutex);
        open = listed->open;
    }
    for (const PromptPtr& prompt : open) {
        Finish(listed, prompt, ConsentAnswer::kDecline);
    }
}

// Shows one prompt and waits for its answer.
PromptResult RunPrompt(const std::shared_ptr<PromptWindows>& windows, const ListPtr& listed,
                       const WindowOpener& open, uint32_t timeoutMs,
                       const std::function<bool()>& stillWanted = {}) {
    if (!windows) {
        return {};
    }
    auto prompt = std::make_shared<OpenPrompt>();
    {
        // Listed before its window exists, so DismissAll also reaches a prompt whose
        // window is still being built.
        std::lock_guard lock(listed->mutex);
        listed->open.push_back(prompt);
    }
    if (windows->OnInterfaceThread()) {
        return RunOnInterfaceThread(listed, prompt, *windows, open, timeoutMs);
    }
    return WaitFromOtherThread(listed, prompt, windows, open, timeoutMs, stillWanted);
}

}  // namespace

LocalPrompts::LocalPrompts(std::shared_ptr<PromptWindows> windows)
    : windows_(std::move(windows)), open_(std::make_shared<OpenPrompts>()) {}

ConsentAnswer LocalPrompts::AskConsent(const ConsentSpec& spec) {
    return RunPrompt(
               windows_, open_,
               [spec](PromptWindows& windows, bool modal, WindowAnswer answer) {
                   return windows.OpenConsent(spec, modal, std::move(answer));
               },
               spec.timeoutMs, spec.stillWanted)
        .answer;
}

bool LocalPrompts::AskPassword(const std::string& title, const std::string& message,
                               const std::string& okLabel, std::string& out) {
    const PasswordRequest request{title, message, okLabel};
    PromptResult result = RunPrompt(
        windows_, open_,
        [request](PromptWindows& windows, bool modal, WindowAnswer answer) {
            return windows.OpenPassword(request, modal, std::move(answer));
        },
        0);
    if (result.answer != ConsentAnswer::kAllow) {
        return false;
    }
    out = std::move(result.typed);
    return true;
}

void LocalPrompts::DismissAll() {
    if (windows_ && windows_->OnInterfaceThread()) {
        DismissOpenPrompts(open_);
    } else {
        platform::PostToMainQueue([open = open_] { DismissOpenPrompts(open); });
    }
}

}  // namespace velmor::prompts
