/*
 * Runs one elevation question at a time on its own thread. The open flag refuses overlapping
 * starts, and the withdrawn flag, set by the destructor, makes stillWanted false so a pending ask
 * gives up before the join.
 */
#include "host/elevation_question.h"

#include "foundation/process_state.h"

namespace velmor {

ElevationQuestion::~ElevationQuestion() {
    withdrawn_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool ElevationQuestion::Start(std::string question, Ask ask,
                              std::function<void(bool allowed)> answered) {
    // exchange sets the flag and reports the old value in one step, so two concurrent starts
    // cannot both pass.
    if (open_.exchange(true)) {
        return false;
    }
    if (thread_.joinable()) {
        thread_.join();  // the earlier question's thread, already past its answer
    }
    thread_ = std::thread([this, question = std::move(question), ask = std::move(ask),
                           answered = std::move(answered)] {
        const std::function<bool()> stillWanted = [this] {
            return !withdrawn_.load() && g_appRunning.load();
        };
        const bool allowed = ask && ask(question, stillWanted);
        // The question is marked closed before answered runs.
        open_ = false;
        if (answered) {
            answered(allowed);
        }
    });
    return true;
}

}  // namespace velmor
