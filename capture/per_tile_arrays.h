#pragma once

#include <cstddef>
#include <vector>

namespace velmor {

// Per-tile arrays follow the grid: one that does not have `tiles` entries starts over
// with all entries 0; one that does keeps its values.
template <typename T>
void SizeToTileCount(std::vector<T>& values, size_t tiles) {
    if (values.size() != tiles) {
        values.assign(tiles, T{});
    }
}

}  // namespace velmor
