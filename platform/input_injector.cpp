/*
 * Picks the injector every caller gets: the one a ScopedInputInjectorOverride installed, else a
 * single X11 injector built on first need and kept for the process.
 */
#include "platform/input_injector.h"

#include <atomic>

namespace velmor::platform {
namespace {

InputInjector& TheX11Injector() {
    static const std::unique_ptr<InputInjector> injector = CreateX11InputInjector();
    return *injector;
}

std::atomic<InputInjector*>& CurrentOverride() {
    static std::atomic<InputInjector*> current{nullptr};
    return current;
}

}  // namespace

InputInjector& SystemInputInjector() {
    InputInjector* installed = CurrentOverride().load(std::memory_order_acquire);
    return installed != nullptr ? *installed : TheX11Injector();
}

// Keeps the injector it displaced and puts it back on destruction, so nested overrides unwind when
// destroyed in reverse order.
ScopedInputInjectorOverride::ScopedInputInjectorOverride(InputInjector& injector)
    : previous_(CurrentOverride().exchange(&injector, std::memory_order_acq_rel)) {}

ScopedInputInjectorOverride::~ScopedInputInjectorOverride() {
    CurrentOverride().store(previous_, std::memory_order_release);
}

}  // namespace velmor::platform
