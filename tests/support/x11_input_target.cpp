/*
 * Creates an X11 injector, overrides the process's injector with it, and records whether it can
 * inject; members are initialised in declaration order.
 */
#include "tests/support/x11_input_target.h"

#include "platform/input_injector.h"

namespace velmor::test {

ScopedX11InputTarget::ScopedX11InputTarget()
    : injector_(platform::CreateX11InputInjector()),
      override_(std::make_unique<platform::ScopedInputInjectorOverride>(*injector_)),
      ready_(injector_->CanInject()) {}

ScopedX11InputTarget::~ScopedX11InputTarget() = default;

}  // namespace velmor::test
