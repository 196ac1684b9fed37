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
namespace {

using platform::SteadyNowMs;

constexpr auto kWaitSlice = std::chrono::milliseconds(50);
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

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

struct PromptResult {
    ConsentAnswer answer = ConsentAnswer::kDecline;
    std::string typed;
};
using WindowOpener =
    std::function<std::unique_ptr<PromptWindow>(PromptWindows&, bool modal, WindowAnswer)>;

struct PromptRegistry {
    std::mutex mutex;
    std::shared_ptr<PromptWindows> windows;
    std::vector<PromptPtr> open;
};

PromptRegistry& Registry() {
    static PromptRegistry registry;
    return registry;
}

std::shared_ptr<PromptWindows> InstalledWindows() {
    std::lock_guard lock(Registry().mutex);
    return Registry().windows;
}

bool IsDone(const PromptPtr& prompt) {
    std::lock_guard lock(prompt->mutex);
    return prompt->done;
}

PromptResult ResultOf(const PromptPtr& prompt) {
    std::lock_guard lock(prompt->mutex);
    return {prompt->answer, prompt->typed};
}

// Interface thread. The first answer wins; it closes the window and wakes the caller.
void Finish(const PromptPtr& prompt, ConsentAnswer answer, const std::string& typed = {}) {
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
        std::lock_guard lock(Registry().mutex);
        std::erase(Registry().open, prompt);
    }
    window.reset();
    prompt->answered.notify_all();
}

void PostFinish(const PromptPtr& prompt, ConsentAnswer answer) {
    platform::PostToMainQueue([prompt, answer] { Finish(prompt, answer); });
}

WindowAnswer AnswerTo(const PromptPtr& prompt) {
    return
        [weak = std::weak_ptr<OpenPrompt>(prompt)](ConsentAnswer answer, const std::string& typed) {
            if (auto alive = weak.lock()) {
                Finish(alive, answer, typed);
            }
        };
}

// Interface thread. A prompt dismissed before its window could be built stays closed.
void OpenWindow(const PromptPtr& prompt, PromptWindows& windows, const WindowOpener& open,
                bool modal) {
    if (IsDone(prompt)) {
        return;
    }
    std::unique_ptr<PromptWindow> window = open(windows, modal, AnswerTo(prompt));
    std::lock_guard lock(prompt->mutex);
    if (!prompt->done) {
        prompt->window = std::move(window);
    }
}

PromptResult RunOnInterfaceThread(const PromptPtr& prompt, PromptWindows& windows,
                                  const WindowOpener& open, uint32_t timeoutMs) {
    OpenWindow(prompt, windows, open, true);
    const int64_t timeoutAt = timeoutMs != 0 ? SteadyNowMs() + timeoutMs : kNever;
    windows.RunEventsUntil([&] {
        if (SteadyNowMs() >= timeoutAt) {
            Finish(prompt, ConsentAnswer::kTimedOut);
        }
        return IsDone(prompt);
    });
    return ResultOf(prompt);
}

PromptResult WaitFromOtherThread(const PromptPtr& prompt,
                                 const std::shared_ptr<PromptWindows>& windows,
                                 const WindowOpener& open, uint32_t timeoutMs,
                                 const std::function<bool()>& stillWanted) {
    // The time-out counts from the ask: read the clock before the window can show.
    const int64_t start = SteadyNowMs();
    platform::PostToMainQueue(
        [prompt, windows, open] { OpenWindow(prompt, *windows, open, false); });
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
            PostFinish(prompt, ConsentAnswer::kDecline);
            return {};
        }
        if (now >= timeoutAt && !timeoutPosted) {
            timeoutPosted = true;
            PostFinish(prompt, ConsentAnswer::kTimedOut);
        }
        prompt->answered.wait_for(lock, kWaitSlice);
    }
    return {prompt->answer, prompt->typed};
}

// Shows one prompt and waits for its answer.
PromptResult RunPrompt(const WindowOpener& open, uint32_t timeoutMs,
                       const std::function<bool()>& stillWanted = {}) {
    const std::shared_ptr<PromptWindows> windows = InstalledWindows();
    if (!windows) {
        return {};
    }
    auto prompt = std::make_shared<OpenPrompt>();
    {
        // Listed before its window exists, so DismissAll also reaches a prompt whose
        // window is still being built.
        std::lock_guard lock(Registry().mutex);
        Registry().open.push_back(prompt);
    }
    if (windows->OnInterfaceThread()) {
        return RunOnInterfaceThread(prompt, *windows, open, timeoutMs);
    }
    return WaitFromOtherThread(prompt, windows, open, timeoutMs, stillWanted);
}

void DismissOpenPrompts() {
    std::vector<PromptPtr> open;
    {
        std::lock_guard lock(Registry().mutex);
        open = Registry().open;
    }
    for (const PromptPtr& prompt : open) {
        Finish(prompt, ConsentAnswer::kDecline);
    }
}

}  // namespace

ConsentAnswer AskConsent(const ConsentSpec& spec) {
    return RunPrompt(
               [spec](PromptWindows& windows, bool modal, WindowAnswer answer) {
                   return windows.OpenConsent(spec, modal, std::move(answer));
               },
               spec.timeoutMs, spec.stillWanted)
        .answer;
}

bool AskPassword(const std::string& title, const std::string& message, const std::string& okLabel,
                 std::string& out) {
    const PasswordRequest request{title, message, okLabel};
    PromptResult result = RunPrompt(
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

void DismissAll() {
    const std::shared_ptr<PromptWindows> windows = InstalledWindows();
    if (windows && windows->OnInterfaceThread()) {
        DismissOpenPrompts();
    } else {
        platform::PostToMainQueue(DismissOpenPrompts);
    }
}

void InstallPromptWindows(std::shared_ptr<PromptWindows> windows) {
    std::lock_guard lock(Registry().mutex);
    Registry().windows = std::move(windows);
}

}  // namespace velmor::prompts
