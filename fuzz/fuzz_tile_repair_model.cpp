// Plays the bytes as steps of a host's screen being painted and moving, its encoder's
// turns, and three guests falling behind, catching up and getting frames short while
// time passes (two bytes a step, see tests/viewer/tile_repair_model.h), against the real
// capture session and tile decoders, and stops at the first rule the model finds broken.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "tests/viewer/tile_repair_model.h"

namespace {

bool hasVideoEncoder = false;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The pointer is not read from a display: frames carry no cursor record.
    unsetenv("DISPLAY");
    hasVideoEncoder = velmor::test::TileRepairModel().HasVideoEncoder();
    if (!hasVideoEncoder) {
        std::fprintf(stderr, "no video encoder: the tiles are never lent, nothing to check\n");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!hasVideoEncoder) {
        return 0;
    }
    const auto steps = velmor::test::TileRepairStepsFromBytes(std::span(data, size));
    if (const auto broken = velmor::test::TileRepairModel::Play(steps)) {
        std::fprintf(stderr, "%s\n", broken->c_str());
        std::abort();
    }
    return 0;
}
