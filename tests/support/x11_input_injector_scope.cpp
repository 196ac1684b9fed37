/*
 * Holds an X11 injector and an override that routes injection to it; the override is declared
 * after the injector, so it is destroyed first.
 */
#include "tests/support/x11_input_injector_scope.h"

#include "platform/input_injector.h"

namespace velmor::test {

struct X11InputInjectorScope::Impl {
    std::unique_ptr<platform::InputInjector> injector = platform::CreateX11InputInjector();
    platform::ScopedInputInjectorOverride use{*injector};
};

X11InputInjectorScope::X11InputInjectorScope() : impl_(std::make_unique<Impl>()) {}
X11InputInjectorScope::~X11InputInjectorScope() = default;

}  // namespace velmor::test
