#pragma once

#include <memory>

namespace velmor::platform {
class InputInjector;
class ScopedInputInjectorOverride;
}  // namespace velmor::platform

namespace velmor::test {

// Points the process's input injector at the X server of $DISPLAY (XTest) for the
// object's lifetime, so injected input lands on the test's own display.
class ScopedX11InputTarget {
  public:
    ScopedX11InputTarget();
    ~ScopedX11InputTarget();
    ScopedX11InputTarget(const ScopedX11InputTarget&) = delete;
    ScopedX11InputTarget& operator=(const ScopedX11InputTarget&) = delete;

    // True when the display accepts synthetic input.
    bool Ready() const { return ready_; }

  private:
    std::unique_ptr<platform::InputInjector> injector_;
    std::unique_ptr<platform::ScopedInputInjectorOverride> override_;
    bool ready_ = false;
};

}  // namespace velmor::test
