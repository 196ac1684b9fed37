#include "host/clipboard_push_loop.h"

#include <chrono>

#include "base/logger.h"
#include "foundation/process_state.h"
#include "platform/clock.h"
#include "protocol/clipboard_chunk_message.h"
#include "protocol/notice_messages.h"

namespace velmor {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kKeyframePollInterval = std::chrono::milliseconds(10);
constexpr auto kInputYieldInterval = std::chrono::milliseconds(20);
constexpr int64_t kInputQuietMs = 1499;
// All one push gives way to input: a viewer resting on a key sends input every 30 ms or
// so for as long as the key is down, and without a bound it would hold every viewer's
// clipboard that long.
constexpr int64_t kMaxInputYieldMs = 250;
constexpr size_t kBulkTransferBytes = 131072;
constexpr int64_t kBulkTransferHoldMs = 2500;

std::shared_ptr<spdlog::logger> Log() {
    return common::Logger::GetCoreLogger();
}

bool Live(const ClipboardPushContext& c) {
    return g_appRunning && c.running;
}

// The picture reaches a new viewer before bulk data does. The capture pipeline only
// counts its keyframes, so the count is looked at every kKeyframePollInterval.
void HoldForFirstKeyframe(const ClipboardPushContext& c) {
    const uint64_t keyframes = c.keyframesBeforeRequest.value_or(c.stream.keyframesPublished);
    const int64_t start = platform::SteadyNowMs();
    while (c.stream.keyframesPublished == keyframes && Live(c) &&
           platform::SteadyNowMs() - start < c.firstKeyframeWaitMs) {
        c.running.WaitFor(kKeyframePollInterval);
    }
    Log()->info(
        "[CLIP-GATE] {}: held the downstream clipboard {} ms waiting for the first keyframe ({}). "
        "Video had the wire first.",
        c.tag, platform::SteadyNowMs() - start,
        c.stream.keyframesPublished != keyframes ? "keyframe published"
                                                 : "TIMED OUT - pushing anyway");
}

// `toldUnreadable`: why the display cannot be read, as the viewer was last told (0: it
// was told nothing, or that it can).
bool SendScreensIfChanged(const ClipboardPushContext& c, uint32_t& toldUnreadable) {
    const std::optional<HostScreensNotices> screens =
        c.hostScreens ? c.hostScreens() : std::nullopt;
    if (screens && !(c.sender.Send(EncodeNotice(NoticeCode::HostScreens, screens->screens)) &&
                     c.sender.Send(EncodeNotice(NoticeCode::HostScreenSize, screens->shownSize)))) {
        return false;
    }
    const uint32_t unreadable = c.stream.screenUnreadable;
    if (unreadable == toldUnreadable) {
        return true;
    }
    toldUnreadable = unreadable;
    if (unreadable != 0) {
        Log()->warn("[CAPTURE] Told {} this host cannot read its display (reason {}).", c.tag,
                    unreadable);
    }
    return c.sender.Send(EncodeNotice(NoticeCode::HostScreenUnreadable, unreadable));
}

bool SendNotices(const ClipboardPushContext& c, uint32_t& toldUnreadable) {
    // Before the build, which tells a viewer this host said all it would of it.
    if (!c.sender.Send(EncodeNotice(NoticeCode::ClipboardCatchUp, c.exchange.LastRead())) ||
        !c.sender.Send(EncodeNotice(NoticeCode::HostBuild, kBuildNumber))) {
        return false;
    }
    if (c.installedAsLoginItem && !c.installedAsLoginItem()) {
        if (!c.sender.Send(EncodeNotice(NoticeCode::HostNotInstalled, 0))) {
            return false;
        }
        Log()->warn("[SECURE-DESKTOP] Told {} this host is not installed.", c.tag);
    }
    return SendScreensIfChanged(c, toldUnreadable);
}

bool TellCopyNotSent(const ClipboardPushContext& c, const OversizedCopy& copy) {
    Log()->warn(
        "[CLIPBOARD] Local clipboard is {} bytes, over the {} MB limit - not pushing to {}.",
        copy.bytes, CopyBound(copy.type) >> 20, c.tag);
    if (c.copyNotSent) {
        c.copyNotSent(copy);
    }
    return c.sender.Send(
        EncodeNotice(NoticeCode::ClipboardRefused, ClipboardRefusalValue(copy.type, false)));
}

// Sends the viewer what the clipboard holds that it has not had; false when a send failed.
bool OfferClipboard(const ClipboardPushContext& c) {
    if (c.meeting) {
        return true;
    }
    const ClipboardOffer offer = c.exchange.Poll();
    return (!offer.oversized || TellCopyNotSent(c, *offer.oversized)) &&
           (!offer.payload || PushClipboardPayload(c, *offer.payload));
}

// Spends at most `yieldLeftMs` of the push's allowance; false when the push must stop:
// the connection or the application is ending.
bool YieldToInput(const ClipboardPushContext& c, int64_t& yieldLeftMs) {
    while (c.running && yieldLeftMs > 0) {
        const int64_t now = platform::SteadyNowMs();
        const int64_t lastInput = c.stream.lastViewerInputMs;
        if (lastInput < 0 || now - lastInput > kInputQuietMs) {
            break;
        }
        c.running.WaitFor(kInputYieldInterval);
        yieldLeftMs -= platform::SteadyNowMs() - now;
        if (yieldLeftMs <= 0) {
            Log()->info(
                "[CLIP-GATE] {}: viewers' input held the push {} ms; the rest goes without "
                "waiting for a pause.",
                c.tag, kMaxInputYieldMs);
        }
    }
    return Live(c);
}

}  // namespace

bool PushClipboardPayload(const ClipboardPushContext& c, const ClipboardPayload& payload) {
    const size_t size = payload.bytes.size();
    const size_t chunks = ClipboardChunkCount(size);
    const bool bulk = size > kBulkTransferBytes;
    const int64_t start = platform::SteadyNowMs();
    if (bulk) {
        c.stream.bulkTransferHoldUntilMs = start + kBulkTransferHoldMs;
    }
    uint64_t frames = c.stream.framesPublished;
    int64_t inputYieldLeftMs = kMaxInputYieldMs;
    for (size_t i = 0; i < chunks; ++i) {
        const auto chunk = EncodeClipboardChunk(payload.type, payload.hash, payload.bytes,
                                                static_cast<uint16_t>(i), payload.catchUp);
        if (!chunk || !c.sender.SendAndWait(*chunk) || !Live(c) || c.meeting) {
            return false;
        }
        if (i + 1 == chunks) {
            break;
        }
        if (!YieldToInput(c, inputYieldLeftMs)) {
            return false;
        }
        if (bulk) {
            c.stream.bulkTransferHoldUntilMs = platform::SteadyNowMs() + kBulkTransferHoldMs;
        }
        // Pacing, not a wait for an event: a picture published meanwhile gets a
        // millisecond of the wire before the next chunk. Without one the next chunk goes
        // at once: giving up the core after each of 4,096 chunks costs a whole time slice
        // each on a busy machine, minutes for one large copy.
        if (c.stream.framesPublished != frames) {
            c.running.WaitFor(std::chrono::milliseconds(1));
            frames = c.stream.framesPublished;
        }
    }
    const int64_t elapsedMs = platform::SteadyNowMs() - start;
    Log()->info("[CLIPBOARD] Host pushed clipboard to {} (type={}, {} bytes in {} chunk(s)).",
                c.tag, payload.type, size, chunks);
    Log()->info("[CLIP-GATE] {}: push of {} bytes took {} ms ({:.2f} Mbps of shared wire).", c.tag,
                size, elapsedMs,
                elapsedMs < 1 ? 0.0 : size * 8.0 / (elapsedMs / 1000.0) / 1'000'000.0);
    return true;
}

void ClipboardPushLoop(const ClipboardPushContext& c) {
    Log()->info("[CLIPBOARD] Host downstream push started for {}.", c.tag);
    HoldForFirstKeyframe(c);
    uint32_t toldUnreadable = 0;
    if (!Live(c) || !SendNotices(c, toldUnreadable)) {
        return;
    }
    // The local clipboard and the screens announce no change: both are looked at every
    // kPollInterval, and the connection's end stops the wait at once. A copy made while
    // the first key frame was awaited goes now.
    while (Live(c) && OfferClipboard(c)) {
        c.running.WaitFor(kPollInterval);
        if (!SendScreensIfChanged(c, toldUnreadable)) {
            return;
        }
    }
}

}  // namespace velmor
