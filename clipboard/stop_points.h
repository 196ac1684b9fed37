#pragma once

#include <functional>
#include <utility>

namespace velmor {

// The points of the work on received files where a kill may cut it short: before each
// step that changes the receive folder or a stage in it. The application never stops
// there. A test stops at any one of them, as a kill would: Pass throws Stopped, nothing
// on the way out cleans up or takes back (a stage is not removed while an exception
// unwinds), and the next sweep meets what a kill at that point leaves.
class StopPoints {
  public:
    struct Stopped {};

    StopPoints() = default;
    // `goOn` is asked at each point; false stops there.
    explicit StopPoints(std::function<bool()> goOn) : goOn_(std::move(goOn)) {}

    void Pass() const {
        if (goOn_ && !goOn_()) {
            throw Stopped{};
        }
    }

  private:
    std::function<bool()> goOn_;
};

}  // namespace velmor
