// Plays the bytes as steps of the viewers sending input, copies and floods, the
// interaction thread taking, stalling and stopping, and viewers leaving (two bytes a
// step, see tests/host/input_lanes_model.h), against the real queue and injection, and
// stops at the first rule the model finds broken.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "tests/host/input_lanes_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto steps = velmor::test::LaneStepsFromBytes(std::span(data, size));
    if (const auto broken = velmor::test::InputLanesModel::Play(steps)) {
        std::fprintf(stderr, "%s\n", broken->c_str());
        std::abort();
    }
    return 0;
}
