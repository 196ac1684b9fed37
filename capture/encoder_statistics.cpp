/*
 * Computes two diagnostics from plain inputs. AddPayloadByteClasses walks a frame's payload as a
 * chain of tile records, each a fixed header followed by its stated length, and adds each record's
 * bytes to a class chosen by its mode. TakeTileCensus buckets every tile's age in multiples of the
 * period and tallies degraded, video-plane and centre-ninth tiles.
 */
#include "capture/encoder_statistics.h"

#include "protocol/tile_frame_format.h"

namespace velmor {

namespace {

// Returns a reference so the caller adds to the chosen counter in place.
uint64_t& ClassOf(TileMode mode, bool fromRefineWave, PayloadByteClasses& classes) {
    switch (mode) {
        case TileMode::Solid:
        case TileMode::TwoColour:
        case TileMode::FourColour:
        case TileMode::SixteenColour:
        case TileMode::Palette256:
            return classes.solidPal;
        case TileMode::YuvResidual:
            return classes.deltaFull;
        case TileMode::Yuv16:
            return classes.escal;
        case TileMode::Raw:
        case TileMode::Dpcm:
            return fromRefineWave ? classes.refine : classes.lossless;
        default:
            return classes.other;
    }
}

}  // namespace

void AddPayloadByteClasses(std::span<const uint8_t> payload, bool tileKeyframe, size_t refineStart,
                           PayloadByteClasses& classes) {
    if (tileKeyframe) {
        classes.other += payload.size();
        return;
    }
    size_t offset = 0;
    // The walk ends when fewer bytes than a header remain or a record's length runs past the end.
    // Whatever is left counts as other.
    while (payload.size() - offset >= kTileRecordHeaderSize) {
        const TileRecordHeader head =
            ParseTileRecordHeader(payload.subspan(offset).first<kTileRecordHeaderSize>());
        const size_t recordBytes = kTileRecordHeaderSize + size_t{head.length};
        if (recordBytes > payload.size() - offset) {
            break;
        }
        // A record is counted as refine by where it starts, not by where it ends.
        ClassOf(head.mode, offset >= refineStart, classes) += recordBytes;
        offset += recordBytes;
    }
    classes.other += payload.size() - offset;
}

std::optional<TileCensus> TakeTileCensus(const TileCensusInput& input) {
    const size_t tiles = size_t{input.columns} * input.rows;
    if (tiles == 0 || input.framesInPeriod == 0 || input.tileLastSentFrame.size() != tiles) {
        return std::nullopt;
    }
    TileCensus census;
    const uint64_t period = input.framesInPeriod;
    // For 10 columns the centre spans columns 3 to 5, since the end is exclusive at 6.
    const uint32_t centreColumnBegin = input.columns / 3;
    const uint32_t centreColumnEnd = 2 * input.columns / 3;
    const uint32_t centreRowBegin = input.rows / 3;
    const uint32_t centreRowEnd = 2 * input.rows / 3;
    for (uint32_t row = 0; row < input.rows; ++row) {
        for (uint32_t column = 0; column < input.columns; ++column) {
            const size_t i = size_t{row} * input.columns + column;
            const uint64_t sent = input.tileLastSentFrame[i];
            // A tile sent at or after the current sequence has age 0.
            const uint64_t age = input.frameSequence > sent ? input.frameSequence - sent : 0;
            // With a period of 60 frames, ages 0 to 59 are fresh, 60 to 179 one-to-three, 180 to
            // 599 three-to-ten, and 600 or more older.
            if (age < period) {
                ++census.fresh;
            } else if (age < 3 * period) {
                ++census.oneToThree;
            } else if (age < 10 * period) {
                ++census.threeToTen;
            } else {
                ++census.older;
            }
            // The strict comparison keeps the first tile in row-major order on ties. The position
            // stays at -1 when every age is 0.
            if (age > census.oldestAge) {
                census.oldestAge = age;
                census.oldestX = static_cast<int32_t>(column * kTileSize);
                census.oldestY = static_cast<int32_t>(row * kTileSize);
            }
            if (i < input.degradedTiles.size() && input.degradedTiles[i] != 0) {
                ++census.degraded;
            }
            if (i < input.videoLoanGeneration.size() && input.videoLoanGeneration[i] != 0) {
                ++census.videoPlane;
            }
            if (column >= centreColumnBegin && column < centreColumnEnd && row >= centreRowBegin &&
                row < centreRowEnd) {
                ++census.centreTiles;
                census.centreAgeSum += age;
                if (age >= 3 * period) {
                    ++census.centreStale;
                }
            }
        }
    }
    return census;
}

}  // namespace velmor
