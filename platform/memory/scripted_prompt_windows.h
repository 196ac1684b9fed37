#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/host_prompts.h"

namespace velmor::prompts {

// Prompt windows for tests. Records every window it is asked to show and answers each
// from a script, through the main queue as a real window answers from a later event;
// a window with no scripted answer stays open until the test answers or it is closed.
// The interface thread is the thread that created the object; RunEventsUntil pumps
// the main queue.
class ScriptedPromptWindows final : public PromptWindows {
  public:
    struct Shown {
        bool isPassword = false;
        ConsentSpec consent;
        PasswordRequest password;
        bool modal = false;
        bool open = true;
    };

    ScriptedPromptWindows();

    // The answer for the next window shown after those already scripted.
    void ScriptAnswer(ConsentAnswer answer, std::string typed = {});
    // The next window shown stays open.
    void ScriptNoAnswer();
    // Answers shown window `index` as a user would now, on the calling thread, which
    // must act as the interface thread. Also works on a closed window (a late click).
    void Answer(std::size_t index, ConsentAnswer answer, const std::string& typed = {});

    std::vector<Shown> Windows() const;
    std::size_t OpenWindows() const;

    std::unique_ptr<PromptWindow> OpenConsent(const ConsentSpec& spec, bool modal,
                                              WindowAnswer answer) override;
    std::unique_ptr<PromptWindow> OpenPassword(const PasswordRequest& request, bool modal,
                                               WindowAnswer answer) override;
    bool OnInterfaceThread() const override;
    void RunEventsUntil(const std::function<bool()>& finished) override;

  private:
    struct State {
        std::mutex mutex;
        std::deque<std::optional<std::pair<ConsentAnswer, std::string>>> script;
        std::vector<Shown> shown;
        std::vector<WindowAnswer> answers;
    };

    std::unique_ptr<PromptWindow> Open(Shown shown, WindowAnswer answer);

    const std::thread::id interfaceThread_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velmor::prompts
