#pragma once

#include <atomic>
#include <cstdint>

#include "capture/adaptive_quality_controller.h"
#include "capture/cursor_broadcaster.h"

namespace velmor {

// Where a viewer last put the host's pointer: its capture follows the pointer differently
// while a viewer drives it. Written by the host's input injection, read by capture.
struct RemotePointer {
    // In captured-picture pixels; negative when none is known. X is written before Y,
    // and both before lastInjectMs.
    std::atomic<int32_t> x{-1};
    std::atomic<int32_t> y{-1};
    // Steady milliseconds of the last injected viewer mouse event; -1 when none.
    std::atomic<int64_t> lastInjectMs{-1};
};

// What the host's viewer connections decide about the one stream they share, and what
// its capture and encoding report back to them. The host's broadcast engine owns one
// and hands it to its capture session; tests build their own. The plain values are read
// without a lock (readers rely only on the current value); the quality controller and
// the cursor broadcaster are safe from any thread.
struct HostStreamState {
    // Stream profile 0..3 (0 automatic), as the last viewer asked; back to 0 when the
    // last viewer leaves.
    std::atomic<int32_t> profile{0};
    // True exactly when at least one LAN viewer and no WAN viewer is connected.
    std::atomic<bool> lanOnly{false};
    // Steady milliseconds until which a large clipboard push holds back round-trip
    // sampling and quality adaptation; 0 when no hold.
    std::atomic<int64_t> bulkTransferHoldUntilMs{0};
    RemotePointer remotePointer;
    // Steady milliseconds of the last input any viewer sent; -1 when none yet. A
    // clipboard push gives way to it.
    std::atomic<int64_t> lastViewerInputMs{-1};
    // Set once a viewer declared it decodes zstd streams.
    std::atomic<bool> zstdEnabled{false};
    // Counted up each time a viewer states its stream profile or its video decoding, so
    // a new connection can tell when both capabilities have arrived.
    std::atomic<uint64_t> profileHandshakeSeq{0};
    std::atomic<uint64_t> videoCodecHandshakeSeq{0};
    // Tile frames and keyframes of either plane published to the senders, maintenance
    // frames included.
    std::atomic<uint64_t> framesPublished{0};
    std::atomic<uint64_t> keyframesPublished{0};
    // Why the display cannot be read (a ScreenUnreadable value), once a capture brought
    // no frame in its first seconds for that reason; 0 while it can be, and from each
    // start of the capture until then.
    std::atomic<uint32_t> screenUnreadable{0};
    // The path to the viewers as the encode thread classifies it; capture, the video
    // plane and the encode cadence follow it.
    analysis::AdaptiveQualityController quality;
    // The cursor publisher's packets for each connection's cursor push.
    hostcursor::CursorBroadcaster cursor;
};

}  // namespace velmor
