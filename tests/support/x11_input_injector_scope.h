#pragma once

#include <memory>

namespace velmor::test {

// Makes the host inject into $DISPLAY through an X11 injector of the scope's own, which
// closes its connection when the scope ends, before the test stops the server.
class X11InputInjectorScope {
  public:
    X11InputInjectorScope();
    ~X11InputInjectorScope();
    X11InputInjectorScope(const X11InputInjectorScope&) = delete;
    X11InputInjectorScope& operator=(const X11InputInjectorScope&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmor::test
