#pragma once

// The tiles whose plane-ownership changes are logged in detail, named by the environment
// variable VELMOR_PLANE_TRACE as "column,row" pairs separated by ";" (for example
// "3,4;10,2"). Read once per process.

#include <cstdint>
#include <string_view>
#include <vector>

namespace velmor {

struct PlaneTraceTile {
    int32_t column = 0;
    int32_t row = 0;
    bool operator==(const PlaneTraceTile&) const = default;
};

inline constexpr size_t kMaxPlaneTraceTiles = 32;

// At most 32 pairs, in the order given. Tokens without a comma, with a number that does
// not parse or fit in 32 bits, or with a negative coordinate are skipped.
std::vector<PlaneTraceTile> ParsePlaneTraceList(std::string_view text);

// Built from the environment on the first call; later changes to it have no effect.
const std::vector<PlaneTraceTile>& PlaneTraceTiles();

}  // namespace velmor
