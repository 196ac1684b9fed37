// Plays the bytes as steps of the viewers around one desktop and its own person (two
// bytes a step, see tests/host/key_locks_model.h) against the real input injection, and
// stops at the first rule the model finds broken.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "tests/host/key_locks_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const velmor::platform::KeyLocks desktop{(data[0] & 1) != 0, (data[0] & 2) != 0};
    const auto steps = velmor::test::LockStepsFromBytes(std::span(data + 1, size - 1));
    if (const auto broken = velmor::test::KeyLocksModel::Play(steps, desktop)) {
        std::fprintf(stderr, "%s\n", broken->c_str());
        std::abort();
    }
    return 0;
}
