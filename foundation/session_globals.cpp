/*
 * Defines the process-wide atomics declared in session_globals.h with their idle values: profile
 * 0, no LAN-only stream, no hold, no known remote pointer (-1), zstd off and every counter at
 * zero.
 */
#include "foundation/session_globals.h"

namespace velmor {

std::atomic<int32_t> g_networkProfile{0};
std::atomic<bool> g_lanOnlyStream{false};
std::atomic<int64_t> g_bulkTransferHoldUntilMs{0};
std::atomic<int32_t> g_remoteCursorMonX{-1};
std::atomic<int32_t> g_remoteCursorMonY{-1};
std::atomic<int64_t> g_lastRemoteInjectMs{-1};
std::atomic<bool> g_zstdEnabled{false};
std::atomic<uint64_t> g_profileHandshakeSeq{0};
std::atomic<uint64_t> g_videoCodecHandshakeSeq{0};
std::atomic<uint64_t> g_framesPublished{0};
std::atomic<uint64_t> g_keyframesPublished{0};

}  // namespace velmor
