// Plays the bytes as steps of a host's guests being admitted, sent frames, acknowledging
// them, falling silent and leaving while time passes (two bytes a step, see
// tests/host/telemetry_owner_model.h), against the real broadcast engine and its link
// telemetry, and stops at the first rule the model finds broken.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "tests/host/telemetry_owner_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto steps = velmor::test::TelemetryStepsFromBytes(std::span(data, size));
    if (const auto broken = velmor::test::TelemetryOwnerModel::Play(steps)) {
        std::fprintf(stderr, "%s\n", broken->c_str());
        std::abort();
    }
    return 0;
}
