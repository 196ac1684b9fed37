/*
 * Splits a buffer of hand-off and watermark records into header and value pairs, so ledger tests
 * can check each record a frame emitted.
 */
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "protocol/tile_frame_format.h"

namespace velmor::test {

// A hand-off or watermark record: a head and a uint64.
struct OwnershipRecord {
    TileRecordHeader head;
    uint64_t payload = 0;
};

inline std::vector<OwnershipRecord> ParseOwnershipRecords(const std::vector<uint8_t>& buffer) {
    // Each record is a tile header followed by an eight-byte value, with nothing between records.
    constexpr size_t kRecordSize = kTileRecordHeaderSize + 8;
    std::vector<OwnershipRecord> records;
    for (size_t offset = 0; offset + kRecordSize <= buffer.size(); offset += kRecordSize) {
        OwnershipRecord record;
        record.head = ParseTileRecordHeader(std::span<const uint8_t, kTileRecordHeaderSize>(
            buffer.data() + offset, kTileRecordHeaderSize));
        // A value that cannot be read becomes 0 rather than stopping the parse.
        record.payload = ReadRecordValue(std::span<const uint8_t>(
                                             buffer.data() + offset + kTileRecordHeaderSize, 8))
                             .value_or(0);
        records.push_back(record);
    }
    // The loop drops a trailing partial record, but this check still fails the test.
    EXPECT_EQ(buffer.size() % kRecordSize, 0u);
    return records;
}

}  // namespace velmor::test
