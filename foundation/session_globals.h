#pragma once

#include <atomic>
#include <cstdint>

namespace velmor {

// Process-wide values the host session service writes and capture and encoding read.
// All are read without a lock; readers rely only on the current value.

// Stream profile 0..3 (0 automatic). Set from the viewer's request on a host, from the
// user's choice on a viewer; back to 0 when the last viewer leaves.
extern std::atomic<int32_t> g_networkProfile;

// True exactly when at least one LAN viewer and no WAN viewer is connected.
extern std::atomic<bool> g_lanOnlyStream;

// Steady milliseconds until which a large clipboard push holds back round-trip
// sampling and quality adaptation; 0 when no hold.
extern std::atomic<int64_t> g_bulkTransferHoldUntilMs;

// The last pointer position a viewer injected, in captured-picture pixels; negative when
// none is known. X is written before Y, and both before g_lastRemoteInjectMs.
extern std::atomic<int32_t> g_remoteCursorMonX;
extern std::atomic<int32_t> g_remoteCursorMonY;

// Steady milliseconds of the last injected viewer mouse event; -1 when none.
extern std::atomic<int64_t> g_lastRemoteInjectMs;

// Set once a viewer declared it decodes zstd streams: frame payloads then travel as one
// continuous zstd stream instead of LZ4 blocks.
extern std::atomic<bool> g_zstdEnabled;

// Counted up each time a viewer states its stream profile or its video decoding, so a
// new connection can tell when both capabilities have arrived.
extern std::atomic<uint64_t> g_profileHandshakeSeq;
extern std::atomic<uint64_t> g_videoCodecHandshakeSeq;

// Tile frames and tile keyframes published to the senders, maintenance frames included.
extern std::atomic<uint64_t> g_framesPublished;
extern std::atomic<uint64_t> g_keyframesPublished;

}  // namespace velmor
