/*
 * Draws and reads back a 5 x 4 grid of grey cells that carries a 16-bit id plus a 4-bit check in a
 * BGRA picture. Drawing and reading share PatternBits and CellAt, so both sides agree on which bit
 * each cell holds and where its edges fall. Reading averages the green channel over the middle of
 * each cell and accepts the bits only when their check matches the id.
 */
#include "platform/memory/participant_pattern.h"

#include <cstddef>

namespace velmor::platform {

namespace {

constexpr int kColumns = 5;
constexpr int kRows = 4;
constexpr int kDataBits = 16;

uint32_t PatternBits(uint16_t id) {
    // The check is the XOR of the id's four nibbles with 0x5, placed in bits 16 to 19. For
    // example, id 0x1234 gives 4^3^2^1 = 4, then 4^5 = 1, so the bits are 0x11234. The 20 cells
    // cover exactly these 20 bits.
    const uint32_t check = (id ^ (id >> 4) ^ (id >> 8) ^ (id >> 12) ^ 0x5) & 0xF;
    return id | (check << kDataBits);
}

struct Cell {
    int left, top, right, bottom;
};

// Cells are numbered row by row, and each edge is scaled with integer division, so neighbouring
// cells share an edge with no gap. For example, at width 1280, column 2 spans x 512 to 768.
Cell CellAt(int index, int width, int height) {
    const int column = index % kColumns;
    const int row = index / kColumns;
    return {column * width / kColumns, row * height / kRows, (column + 1) * width / kColumns,
            (row + 1) * height / kRows};
}

}  // namespace

void DrawParticipantPattern(uint16_t participantId, uint32_t frameNumber, uint8_t* bgra, int width,
                            int height) {
    const uint32_t bits = PatternBits(participantId);
    const int drift = static_cast<int>(frameNumber % 32);
    for (int index = 0; index < kColumns * kRows; ++index) {
        const bool light = (bits >> index) & 1;
        // Drift is 0 to 31, so dark cells stay at or below 55 and light cells at or above 200, on
        // either side of the 128 threshold used when reading.
        const auto level = static_cast<uint8_t>(light ? 200 + drift : 24 + drift);
        const Cell cell = CellAt(index, width, height);
        for (int y = cell.top; y < cell.bottom; ++y) {
            uint8_t* row = bgra + static_cast<size_t>(y) * width * 4;
            for (int x = cell.left; x < cell.right; ++x) {
                row[4 * x] = level;
                row[4 * x + 1] = level;
                row[4 * x + 2] = level;
                row[4 * x + 3] = 0xFF;
            }
        }
    }
}

std::optional<uint16_t> ReadParticipantPattern(const uint8_t* bgra, int width, int height) {
    // These minimum sizes give every cell at least 2 pixels each way; for cells under 4 pixels the
    // quarter margin is 0 and the whole cell is averaged.
    if (!bgra || width < 2 * kColumns || height < 2 * kRows) {
        return std::nullopt;
    }
    uint32_t bits = 0;
    for (int index = 0; index < kColumns * kRows; ++index) {
        const Cell cell = CellAt(index, width, height);
        // The cell's middle half, away from the edges that a lossy codec blurs.
        const int quarterWidth = (cell.right - cell.left) / 4;
        const int quarterHeight = (cell.bottom - cell.top) / 4;
        uint64_t sum = 0;
        uint64_t count = 0;
        for (int y = cell.top + quarterHeight; y < cell.bottom - quarterHeight; ++y) {
            const uint8_t* row = bgra + static_cast<size_t>(y) * width * 4;
            for (int x = cell.left + quarterWidth; x < cell.right - quarterWidth; ++x) {
                // Only green is sampled, since the drawn cells set blue, green and red to the same
                // level.
                sum += row[4 * x + 1];
                ++count;
            }
        }
        if (count == 0) {
            return std::nullopt;
        }
        if (sum / count >= 128) {
            bits |= 1u << index;
        }
    }
    const auto id = static_cast<uint16_t>(bits & 0xFFFF);
    // Rebuilding the check from the read id rejects a picture whose cells do not form a pattern
    // drawn by DrawParticipantPattern.
    if (PatternBits(id) != bits) {
        return std::nullopt;
    }
    return id;
}

}  // namespace velmor::platform
