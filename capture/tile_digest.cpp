#include "capture/tile_digest.h"

// The streaming state on the stack: one digest over a tile's rows.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <cstddef>

namespace velmor {

uint64_t DigestTileRows(const uint8_t* pixels, int stride, int rowBytes, int rows) {
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_64bits_reset(&state);
    for (int row = 0; row < rows; ++row) {
        XXH3_64bits_update(&state, pixels + ptrdiff_t(row) * stride, size_t(rowBytes));
    }
    return XXH3_64bits_digest(&state);
}

}  // namespace velmor
