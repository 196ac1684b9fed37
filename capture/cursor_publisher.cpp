/*
 * Runs a background thread that, while the broadcaster has subscribers, publishes the host
 * pointer's position about every 16 ms and rechecks its shape about every 100 ms. Start launches
 * Loop on that thread. Stop clears running_ and wakes any SleepWhileRunning wait, then joins. A
 * shape travels from CaptureShape into shape_ under shapeMutex_, and CheckShape copies it out and
 * publishes it when its id differs from the last one published or a forced publish is pending.
 * Each position is mapped by PositionOnCapturedDisplay and tagged by IsHostMove against the
 * RemotePointer's atomics.
 */
#include "capture/cursor_publisher.h"

#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <thread>

#include "base/logger.h"
#include "capture/cursor_broadcaster.h"
#include "capture/cursor_packet.h"
#include "platform/clock.h"

namespace velmor {
namespace {

using hostcursor::CursorBroadcaster;
using hostcursor::CursorShape;

// 100,000,000 ns is 100 ms, compared against differences of platform::SteadyNowNs readings.
constexpr int64_t kShapeCheckIntervalNs = 100'000'000;
constexpr auto kPositionInterval = std::chrono::milliseconds(16);
constexpr auto kIdleInterval = std::chrono::milliseconds(100);

}  // namespace

// Returns true only when the whole interval passed while still running. Loop ignores the result
// and rechecks running_ itself.
bool CursorPublisher::SleepWhileRunning(std::chrono::milliseconds interval) {
    MutexLock lock(wakeMutex_);
    // The predicate is checked with wakeMutex_ held, which pairs with the empty lock in Stop, so a
    // stop that lands between the check and the wait still ends the wait.
    return !wake_.wait_for(lock.Native(), interval, [this] { return !running_.load(); });
}

void CursorPublisher::CaptureShape(platform::CursorSource& source) {
    auto image = source.CurrentImage();
    if (!image || image->pixels.empty()) {
        return;  // the previous shape stays
    }
    CursorShape shape;
    // A reported width or height of 0 becomes 1.
    shape.width = std::max<uint16_t>(1, image->width);
    shape.height = std::max<uint16_t>(1, image->height);
    shape.hotX = image->hotX;
    shape.hotY = image->hotY;
    shape.pixels = std::move(image->pixels);
    // The id is the XXH3 64-bit hash of the pixel bytes alone, and CheckShape compares only this
    // id.
    shape.id = XXH3_64bits(shape.pixels.data(), shape.pixels.size());
    MutexLock lock(shapeMutex_);
    shape_ = std::move(shape);
    shapeCaptured_ = true;
}

void CursorPublisher::CheckShape(uint64_t& lastShapeId) {
    // The flag is read and cleared on every call, before the lock is taken.
    const bool force = forcePublishShape_.exchange(false);
    CursorShape shape;
    {
        MutexLock lock(shapeMutex_);
        if (!shapeCaptured_ || (!force && shape_.id == lastShapeId)) {
            return;
        }
        // The pixels are copied under the lock so the broadcaster runs without shapeMutex_ held
        // while CaptureShape may replace shape_.
        shape = shape_;
    }
    broadcaster_.PublishShape(shape.id, hostcursor::BuildShapeDefinition(shape),
                              hostcursor::BuildShapeReference(shape.id, shape.hotX, shape.hotY),
                              force);
    // Updated only after publishing, so an unchanged id suppresses later publishes until a force
    // request arrives.
    lastShapeId = shape.id;
}

// All tracking state is local to the thread. sentAny makes the first position go out whatever
// lastSent holds.
void CursorPublisher::Loop() {
    std::unique_ptr<platform::CursorSource> source;
    hostcursor::CursorPosition lastSent{-32768, -32768, false};
    bool sentAny = false;
    uint64_t lastShapeId = 0;
    int64_t lastShapeCheckNs = 0;
    platform::PointerLocation location;
    auto& broadcaster = broadcaster_;

    while (running_.load()) {
        // With no subscribers, nothing is opened, captured or published.
        if (!broadcaster.HasSubscribers()) {
            SleepWhileRunning(kIdleInterval);
            continue;
        }
        const int64_t nowNs = platform::SteadyNowNs();
        if (nowNs - lastShapeCheckNs > kShapeCheckIntervalNs) {
            // The source is opened lazily, so a failed open is retried at each shape check.
            if (!source) {
                // Retried at the shape pace while the display cannot be reached.
                if (auto opened = platform::CreateCursorSource()) {
                    source = std::move(*opened);
                }
            }
            // The display server tells when the pointer takes another image; till then
            // the stored shape is the current one.
            if (source && source->ImageMayHaveChanged()) {
                CaptureShape(*source);
            }
            // Runs at every shape tick even without a recapture, so a pending forced publish is
            // handled at that pace.
            CheckShape(lastShapeId);
            lastShapeCheckNs = nowNs;
        }
        if (source) {
            if (auto now = source->Location()) {
                location = *now;
            } else {
                // Only the coordinates are zeroed; location.captured keeps the last geometry
                // reported.
                location.x = location.y = 0;
            }
        }
        const hostcursor::CursorPosition position = hostcursor::PositionOnCapturedDisplay(location);
        // Positions are published only on change, or when none has been sent yet.
        if (!sentAny || !(position == lastSent)) {
            const bool hostMoved =
                hostcursor::IsHostMove(position.x, position.y, remote_.x.load(), remote_.y.load(),
                                       remote_.lastInjectMs.load(), platform::SteadyNowMs());
            broadcaster.Publish(
                hostcursor::BuildPosition(position.visible, position.x, position.y, hostMoved));
            lastSent = position;
            sentAny = true;
        }
        SleepWhileRunning(kPositionInterval);
    }
}

namespace hostcursor {

// The offset is taken in desktop pixels, then scaled and rounded to int16_t. For example, a
// display at x 1920 with the pointer at 2000 gives relX 80, which becomes 40 if the scale were
// 0.5. Visibility is judged on the unscaled offset against the rectangle's width and height.
CursorPosition PositionOnCapturedDisplay(const platform::PointerLocation& location) {
    const platform::DisplayGeometry& captured = location.captured;
    const int32_t relX = location.x - captured.x;
    const int32_t relY = location.y - captured.y;
    // In the picture's pixels, which a very large rectangle has fewer of.
    const platform::CaptureScale scale = platform::CaptureScaleOf(captured.width, captured.height);
    return {static_cast<int16_t>(std::lround(relX * scale.x)),
            static_cast<int16_t>(std::lround(relY * scale.y)),
            relX >= 0 && relX < captured.width && relY >= 0 && relY < captured.height};
}

// A negative lastRemoteInjectMs means no injection counts. A negative remoteX means no viewer
// position is known, so any move is the host's. With the last injection over 250 ms ago and a
// viewer at (105, 95), a pointer at (100, 100) is within 8 on both axes and returns false, while
// one at (110, 100) returns true.
bool IsHostMove(int32_t x, int32_t y, int32_t remoteX, int32_t remoteY, int64_t lastRemoteInjectMs,
                int64_t nowMs) {
    if (lastRemoteInjectMs >= 0 && nowMs - lastRemoteInjectMs < 250) {
        return false;
    }
    if (remoteX < 0) {
        return true;
    }
    return std::abs(x - remoteX) > 8 || std::abs(y - remoteY) > 8;
}

}  // namespace hostcursor

void CursorPublisher::Start() {
    MutexLock lifecycle(lifecycleMutex_);
    // exchange makes a repeated Start a no-op. running_ is already true when Loop first checks it.
    if (running_.exchange(true)) {
        return;
    }
    thread_ = std::thread([this] { Loop(); });
    common::Logger::GetCoreLogger()->info(
        "[CURSOR] X11 cursor channel started - the pointer is now sent separately instead of "
        "being encoded into the video.");
}

void CursorPublisher::Stop() {
    MutexLock lifecycle(lifecycleMutex_);
    if (!running_.exchange(false)) {
        return;
    }
    { MutexLock lock(wakeMutex_); }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    common::Logger::GetCoreLogger()->info("[CURSOR] X11 cursor channel stopped.");
}

}  // namespace velmor
