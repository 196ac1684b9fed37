#pragma once

#include <cstdint>

namespace velmor {

// A damage rectangle in capture pixels; right and bottom are exclusive.
struct DamageRect {
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;
};

}  // namespace velmor
