#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/guarded_screen_areas.h"

namespace velmor::prompts {

// Questions put to the person at this computer: the consent window (up to three
// buttons and a time-out) and the password window (a hidden text field with OK and
// Cancel). Callable from any thread; the windows themselves live on the interface
// thread.

enum class ConsentAnswer : uint32_t {
    kDecline = 0,  // also: closed, dismissed, Cancel
    kAllow = 1,    // also: OK in the password window
    kViewOnly = 2,
    kTimedOut = 3,
};

struct ConsentSpec {
    std::string title = "Allow this connection?";
    std::string who;         // second line: who asks
    std::string sub;         // optional third line
    bool whoIsName = false;  // draw `who` as a name
    std::string note;        // wrapped explanation under the lines
    std::string declineLabel = "Decline";
    std::string viewOnlyLabel = "View only";
    std::string allowLabel = "Full control";
    bool showViewOnly = true;
    uint32_t timeoutMs = 120000;  // answer kTimedOut after this long; 0 = never
    // Set when the question is about a remote viewer who is connected: the window takes
    // no keyboard focus and guards its screen area among these (the host's, which its
    // input injection reads), so the viewer's input, which keeps flowing, cannot answer
    // it. They outlive the window.
    GuardedScreenAreas* guardIn = nullptr;
    // Asked while the caller (off the interface thread) waits; once it returns false the
    // question is withdrawn: the window closes and the answer is kDecline.
    std::function<bool()> stillWanted;
};

struct PasswordRequest {
    std::string title;
    std::string message;
    std::string okLabel;
};

// A caller off the interface thread waits this much longer than the prompt's own
// time-out for the answer, or kUntimedPromptWaitMs for a prompt without one; then it
// closes the window and takes "decline".
inline constexpr uint32_t kPromptWaitMarginMs = 10000;
inline constexpr uint32_t kUntimedPromptWaitMs = 300000;

// One shown window. Destroying it closes the window; it never calls its answer
// callback afterwards.
class PromptWindow {
  public:
    virtual ~PromptWindow() = default;
};

// The user's choice in a window, with the typed text of a password window.
using WindowAnswer = std::function<void(ConsentAnswer answer, const std::string& typed)>;

// The window side of the prompts: the application's dialogs, or a test's script.
// Every call but OnInterfaceThread happens on the interface thread. A window may
// report more than one answer (a click and a close in one instant); the first wins.
class PromptWindows {
  public:
    virtual ~PromptWindows() = default;

    // `modal`: the caller is the interface thread itself and blocks in
    // RunEventsUntil; otherwise the window must draw the user's attention.
    virtual std::unique_ptr<PromptWindow> OpenConsent(const ConsentSpec& spec, bool modal,
                                                      WindowAnswer answer) = 0;
    virtual std::unique_ptr<PromptWindow> OpenPassword(const PasswordRequest& request, bool modal,
                                                       WindowAnswer answer) = 0;
    // True when called on the interface thread.
    virtual bool OnInterfaceThread() const = 0;
    // Handles interface events until `finished` returns true, asking it at least
    // every 50 ms.
    virtual void RunEventsUntil(const std::function<bool()>& finished) = 0;
};

struct OpenPrompts;

// The questions put to the person at this computer, shown in one window side. The
// application builds one with its dialogs and hands it to the host and viewer services;
// a test builds its own with a script.
class LocalPrompts {
  public:
    // Without `windows` every prompt answers kDecline at once.
    explicit LocalPrompts(std::shared_ptr<PromptWindows> windows = nullptr);
    LocalPrompts(const LocalPrompts&) = delete;
    LocalPrompts& operator=(const LocalPrompts&) = delete;

    // Shows the consent window and waits for its answer.
    ConsentAnswer AskConsent(const ConsentSpec& spec);

    // Shows the password window (no time-out). True when the user pressed OK, with the
    // typed text (UTF-8, possibly empty) in `out`; false otherwise, `out` untouched.
    bool AskPassword(const std::string& title, const std::string& message,
                     const std::string& okLabel, std::string& out);

    // Answers every open prompt with kDecline. On the interface thread at once, from
    // any other thread through the main queue.
    void DismissAll();

  private:
    const std::shared_ptr<PromptWindows> windows_;
    // Shared with the work posted to the interface thread, which may outlive this.
    const std::shared_ptr<OpenPrompts> open_;
};

}  // namespace velmor::prompts
