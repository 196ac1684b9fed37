#pragma once

#include <QByteArray>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/running_app.h"
#include "tests/e2e/scenario/scenario_machine.h"
#include "tests/support/build_tree_path.h"
#include "tests/support/child_process.h"

namespace velmor::test {

// One key event the text window on B recorded.
struct KeyEventOnB {
    bool press = false;
    int keycode = 0;
    bool autoRepeat = false;
    std::string textHex;  // "-" when the event carried no text
};

// The text B's window received, as the presses brought it.
inline std::string TypedOnB(const std::vector<KeyEventOnB>& events) {
    std::string text;
    for (const KeyEventOnB& event : events) {
        if (event.press && event.textHex != "-") {
            text += QByteArray::fromHex(QByteArray::fromStdString(event.textHex)).toStdString();
        }
    }
    return text;
}

inline std::vector<KeyEventOnB> ReadKeyLog(const std::filesystem::path& file) {
    std::vector<KeyEventOnB> events;
    std::ifstream in(file);
    std::string kind;
    KeyEventOnB event;
    int repeat = 0;
    while (in >> kind >> event.keycode >> repeat >> event.textHex) {
        event.press = kind == "press";
        event.autoRepeat = repeat != 0;
        events.push_back(event);
    }
    return events;
}

// A text window on B's screen (a field, a button and a click count) and the key
// events it records.
class TextWindowOnB {
  public:
    explicit TextWindowOnB(const ScenarioMachine& b) : keyLog_(b.Home() / "keys.log") {
        started_ = process_.Start({"env", "DISPLAY=" + b.Display(), "QT_QPA_PLATFORM=xcb",
                                   InBuildTree(VELMOR_E2E_TEXT_WINDOW), keyLog_.string()});
    }
    bool Started() const { return started_; }
    std::vector<KeyEventOnB> Keys() const { return ReadKeyLog(keyLog_); }
    // Waits (bounded) until the events after the first `skip` satisfy `done`; those.
    template <typename Done>
    std::vector<KeyEventOnB> WaitForKeysAfter(size_t skip, Done done) const {
        const auto after = [this, skip] {
            const std::vector<KeyEventOnB> all = Keys();
            return std::vector<KeyEventOnB>(
                all.begin() + static_cast<long>(std::min(skip, all.size())), all.end());
        };
        return PollUntil(after, done, kHangLimit);
    }
    // Where the window lies on B's screen (it asks for this place; no window manager
    // moves it).
    static constexpr ScreenRect kArea{40, 60, 420, 200};

  private:
    std::filesystem::path keyLog_;
    ChildProcess process_;
    bool started_ = false;
};

}  // namespace velmor::test
