/*
 * Connects one viewer session's clipboard to its host. A watcher thread polls the
 * ClipboardExchange every 300 ms and sends what it offers. Host transfers come in through Apply,
 * which answers with a receipt and queues them on the apply worker. Refusals in either direction
 * go into the activity journal and to the host as control packets. The watcher also reports the
 * tab's visibility about every five seconds. On destruction the watcher stops first, then the
 * apply worker finishes, and only then is the exchange ended, with whether a cut ended the
 * session.
 */
#include "viewer/viewer_clipboard_workers.h"

#include <chrono>

#include "foundation/process_state.h"
#include "platform/clock.h"
#include "viewer/viewer_control_messages.h"
#include "viewer/viewer_session_ending.h"
#include "viewer/viewer_session_registry.h"

namespace velmor {
namespace {

constexpr auto kWatchPeriod = std::chrono::milliseconds(300);
// The check runs once per 300 ms period and needs more than this many nanoseconds since the last
// report. So reports go out about every 5.1 s: 16 periods make 4.8 s, 17 make 5.1 s.
constexpr int64_t kVisibilityReportNs = 4'999'999'999;

}  // namespace

std::string HostClipboardKey(const ViewerSession& session) {
    // Sessions dialled to the same target share this key, and so share what ClipboardSync recalls
    // for it.
    return "host:" + session.HistoryTarget();
}

void AnnounceClipboardCatchUp(ViewerSession& session, ClipboardSync& sync) {
    const std::optional<ClipboardPeerMemory> memory = sync.Recall(HostClipboardKey(session));
    InputPacket packet;
    packet.msg = static_cast<uint32_t>(InputControlCode::ClipboardCatchUp);
    // 0 when ClipboardSync recalls nothing for this host.
    packet.value = memory ? memory->lastRead : 0;
    session.SendPacket(packet);
}

ViewerClipboardWorkers::ViewerClipboardWorkers(std::shared_ptr<ViewerSession> session,
                                               ClipboardSync& sync, ActivityJournal& activity)
    : session_(std::move(session)),
      activity_(activity),
      exchange_(sync, HostClipboardKey(*session_)),
      apply_(exchange_, [this](const FilesRefusal& refusal) { TellFilesRefused(refusal); }),
      watcher_([this] { WatchLoop(); }) {}

ViewerClipboardWorkers::~ViewerClipboardWorkers() {
    {
        std::lock_guard lock(stopMutex_);
        // Set under stopMutex_ so the watcher cannot miss it between its predicate check and its
        // wait.
        stopping_ = true;
    }
    stopCv_.notify_all();
    watcher_.join();
    // What the host sent before the end still arrives, before the session is remembered.
    apply_.Finish();
    // Ended last, after the watcher is joined and the apply worker has finished, so the exchange
    // is no longer used by them.
    exchange_.End(EndedByCut(*session_));
}

void ViewerClipboardWorkers::Apply(ClipboardPayload payload) {
    // The receipt is sent before the payload is queued. Received yields none when the host does
    // not take receipts.
    if (const auto receipt = exchange_.Received(payload)) {
        InputPacket received;
        received.msg = static_cast<uint32_t>(InputControlCode::ClipboardReceived);
        received.value = *receipt;
        session_->SendPacket(received);
    }
    apply_.Submit(std::move(payload));
}

void ViewerClipboardWorkers::TellFilesRefused(const FilesRefusal& refusal) {
    activity_.Append(FilesRefusedHereLine(refusal, ViewerSessionLabel(*session_)));
    InputPacket refused;
    refused.msg = static_cast<uint32_t>(InputControlCode::FilesRefused);
    refused.value = static_cast<uint32_t>(refusal.reason);
    session_->SendPacket(refused);
}

void ViewerClipboardWorkers::TellCopyNotSent(const OversizedCopy& copy) {
    activity_.Append(CopyNotSentLine(copy, ViewerSessionLabel(*session_)));
    InputPacket notSent;
    notSent.msg = static_cast<uint32_t>(InputControlCode::ClipboardRefused);
    notSent.value = ClipboardRefusalValue(copy.type, false);
    session_->SendPacket(notSent);
}

void ViewerClipboardWorkers::Offer() {
    const ClipboardOffer offer = exchange_.Poll();
    // One offer can carry both a payload and an oversized copy, and each is handled.
    if (offer.payload) {
        const ClipboardPayload& payload = *offer.payload;
        SendViewerClipboardPayload(session_.get(), payload.type, payload.hash, payload.bytes,
                                   payload.catchUp);
    }
    if (offer.oversized) {
        TellCopyNotSent(*offer.oversized);
    }
}

bool ViewerClipboardWorkers::WaitOnePeriod() {
    std::unique_lock lock(stopMutex_);
    // The predicate ends the wait early on stopping_ and absorbs spurious wakeups. The app and
    // session flags are read only afterwards, so their clearing is seen within one period.
    stopCv_.wait_for(lock, kWatchPeriod, [this] { return stopping_; });
    return !stopping_ && g_appRunning && session_->running;
}

void ViewerClipboardWorkers::WatchLoop() {
    // A clipboard that was there as the session began stays here; on a session after one
    // a cut ended, the copy made meanwhile goes at once.
    Offer();
    int64_t lastVisibilityNs = platform::SteadyNowNs();
    while (WaitOnePeriod()) {
        if (platform::SteadyNowNs() - lastVisibilityNs > kVisibilityReportNs) {
            lastVisibilityNs = platform::SteadyNowNs();
            // With the socket closed no report is sent, but the timer was already reset, so the
            // next try comes about 5 s later.
            if (session_->SocketOpen()) {
                InputPacket visibility;
                visibility.msg = static_cast<uint32_t>(InputControlCode::TabVisibility);
                visibility.value = session_->tabVisible ? 1 : 0;
                session_->SendPacket(visibility);
            }
        }
        Offer();
    }
}

}  // namespace velmor
