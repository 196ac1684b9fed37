/*
 * Records each window request in a shared State and returns a ScriptedWindow whose destruction
 * marks that entry closed. Scripted answers are used in order, one per window opened, and are
 * posted to the main queue instead of being called directly. An answer therefore arrives only when
 * the main queue is pumped, as in RunEventsUntil. State is held by shared_ptr so a window that
 * outlives this object can still mark itself closed.
 */
#include "platform/memory/scripted_prompt_windows.h"

#include <chrono>

#include "platform/main_queue.h"

namespace velmor::prompts {
namespace {

// Marks its entry closed when the prompt closes it.
class ScriptedWindow final : public PromptWindow {
  public:
    ScriptedWindow(std::function<void()> onClose) : onClose_(std::move(onClose)) {}
    // Destroying the returned window, for example by resetting its unique_ptr, is what marks it
    // closed.
    ~ScriptedWindow() override { onClose_(); }

  private:
    std::function<void()> onClose_;
};

}  // namespace

ScriptedPromptWindows::ScriptedPromptWindows() : interfaceThread_(std::this_thread::get_id()) {}

void ScriptedPromptWindows::ScriptAnswer(ConsentAnswer answer, std::string typed) {
    std::lock_guard lock(state_->mutex);
    // Entries are used from the front, one per window opened after them.
    state_->script.emplace_back(std::pair{answer, std::move(typed)});
}

void ScriptedPromptWindows::ScriptNoAnswer() {
    std::lock_guard lock(state_->mutex);
    // An empty entry uses up one window without answering it.
    state_->script.emplace_back(std::nullopt);
}

void ScriptedPromptWindows::Answer(std::size_t index, ConsentAnswer answer,
                                   const std::string& typed) {
    WindowAnswer callback;
    {
        std::lock_guard lock(state_->mutex);
        // at() throws for an index never shown. The callback is copied and called outside the
        // lock, so an answer handler that opens another window does not block on this mutex.
        callback = state_->answers.at(index);
    }
    callback(answer, typed);
}

std::vector<ScriptedPromptWindows::Shown> ScriptedPromptWindows::Windows() const {
    std::lock_guard lock(state_->mutex);
    return state_->shown;
}

std::size_t ScriptedPromptWindows::OpenWindows() const {
    std::lock_guard lock(state_->mutex);
    std::size_t open = 0;
    for (const Shown& shown : state_->shown) {
        open += shown.open ? 1 : 0;
    }
    return open;
}

std::unique_ptr<PromptWindow> ScriptedPromptWindows::OpenConsent(const ConsentSpec& spec,
                                                                 bool modal, WindowAnswer answer) {
    Shown shown;
    shown.consent = spec;
    shown.modal = modal;
    return Open(std::move(shown), std::move(answer));
}

std::unique_ptr<PromptWindow> ScriptedPromptWindows::OpenPassword(const PasswordRequest& request,
                                                                  bool modal, WindowAnswer answer) {
    Shown shown;
    shown.isPassword = true;
    shown.password = request;
    shown.modal = modal;
    return Open(std::move(shown), std::move(answer));
}

std::unique_ptr<PromptWindow> ScriptedPromptWindows::Open(Shown shown, WindowAnswer answer) {
    std::lock_guard lock(state_->mutex);
    // shown and answers grow together and never shrink, so the index stays valid for both the
    // close callback and Answer.
    const std::size_t index = state_->shown.size();
    state_->shown.push_back(std::move(shown));
    state_->answers.push_back(answer);
    if (!state_->script.empty()) {
        // A script entry is popped whether or not it holds an answer.
        if (auto scripted = std::move(state_->script.front())) {
            // The answer callback and the scripted pair are copied into the task and run later,
            // when the main queue is pumped.
            platform::PostToMainQueue([answer, scripted = std::move(*scripted)] {
                answer(scripted.first, scripted.second);
            });
        }
        state_->script.pop_front();
    }
    // The closure holds the shared State and this window's index, not this object.
    return std::make_unique<ScriptedWindow>([state = state_, index] {
        std::lock_guard lock(state->mutex);
        state->shown[index].open = false;
    });
}

bool ScriptedPromptWindows::OnInterfaceThread() const {
    return std::this_thread::get_id() == interfaceThread_;
}

void ScriptedPromptWindows::RunEventsUntil(const std::function<bool()>& finished) {
    // A window's answer arrives as a task; `finished` may also turn true on another
    // thread that posts nothing, so it is looked at every kFinishedLook meanwhile.
    constexpr auto kFinishedLook = std::chrono::milliseconds(1);
    while (!finished()) {
        // When no task ran, it waits up to 1 ms for one, then checks `finished` again.
        if (platform::PumpMainQueue() == 0) {
            platform::WaitForMainQueueTask(kFinishedLook);
        }
    }
}

}  // namespace velmor::prompts
