#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace velmor {

// A viewer's request for elevated rights, put to the person at this computer on a
// thread of its own: the connection's reader goes on reading while the person decides,
// so the viewer's input keeps flowing and its traffic keeps the session alive. One
// question per connection at a time.
class ElevationQuestion {
  public:
    // Asks `question`; true when allowed. It gives up (false) once `stillWanted` says so.
    using Ask =
        std::function<bool(const std::string& question, const std::function<bool()>& stillWanted)>;

    ElevationQuestion() = default;
    // Withdraws a question still open and waits for its thread.
    ~ElevationQuestion();
    ElevationQuestion(const ElevationQuestion&) = delete;
    ElevationQuestion& operator=(const ElevationQuestion&) = delete;

    // Puts `question` with `ask` and hands the answer to `answered` on the question's
    // thread. False, and nothing asked, while an earlier question is still open.
    bool Start(std::string question, Ask ask, std::function<void(bool allowed)> answered);

  private:
    std::atomic<bool> open_{false};
    std::atomic<bool> withdrawn_{false};
    std::thread thread_;
};

}  // namespace velmor
