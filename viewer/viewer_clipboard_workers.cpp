#include "viewer/viewer_clipboard_workers.h"

#include <chrono>

#include "foundation/process_state.h"
#include "platform/clock.h"
#include "viewer/viewer_control_messages.h"
#include "viewer/viewer_session_registry.h"

namespace velmor {
namespace {

constexpr auto kWatchPeriod = std::chrono::milliseconds(300);
constexpr int64_t kVisibilityReportNs = 4'999'999'999;

}  // namespace

ViewerClipboardWorkers::ViewerClipboardWorkers(std::shared_ptr<ViewerSession> session,
                                               ClipboardSync& sync, ActivityJournal& activity)
    : session_(std::move(session)),
      sync_(sync),
      activity_(activity),
      reconnected_(sync.RememberedPeer(session_->HistoryTarget()).has_value()),
      host_(
          sync.RememberedPeer(session_->HistoryTarget()).value_or(ClipboardPeer{sync.NewPeerId()})),
      lastExchanged_(host_.lastExchangedHash),
      apply_(sync, host_.id, [this](const FilesRefusal& refusal) { TellFilesRefused(refusal); }),
      watcher_([this] { WatchLoop(); }) {}

ViewerClipboardWorkers::~ViewerClipboardWorkers() {
    {
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopCv_.notify_all();
    watcher_.join();
    host_.lastExchangedHash = lastExchanged_;
    sync_.RememberPeer(session_->HistoryTarget(), host_);
}

void ViewerClipboardWorkers::Apply(HostClipboardPayload payload) {
    // What the two already share: the host's clipboard as it was before a reconnect,
    // or a copy from here coming back; a copy made here meanwhile stays.
    if (payload.hash != 0 && payload.hash == lastExchanged_) {
        return;
    }
    lastExchanged_ = payload.hash;
    ClipboardPayload applied;
    applied.type = payload.type;
    applied.hash = payload.hash;
    applied.bytes = std::move(payload.bytes);
    apply_.Submit(std::move(applied));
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
    ClipboardPayload payload;
    std::optional<OversizedCopy> oversized;
    // Content the two already share is not sent again, whoever's clipboard it came from.
    if (sync_.ReadLocalClipboard(host_, payload, false, &oversized) &&
        payload.hash != lastExchanged_ &&
        SendViewerClipboardPayload(session_.get(), payload.type, payload.hash, payload.bytes)) {
        lastExchanged_ = payload.hash;
    }
    if (oversized) {
        TellCopyNotSent(*oversized);
    }
}

bool ViewerClipboardWorkers::WaitOnePeriod() {
    std::unique_lock lock(stopMutex_);
    stopCv_.wait_for(lock, kWatchPeriod, [this] { return stopping_; });
    return !stopping_ && g_appRunning && session_->running;
}

void ViewerClipboardWorkers::WatchLoop() {
    // A clipboard that existed before the first session to this host is not pushed; on a
    // reconnect, what was copied while away is.
    uint32_t lastCount = sync_.ChangeCount();
    if (reconnected_) {
        Offer();
    }
    int64_t lastVisibilityNs = platform::SteadyNowNs();
    while (WaitOnePeriod()) {
        if (platform::SteadyNowNs() - lastVisibilityNs > kVisibilityReportNs) {
            lastVisibilityNs = platform::SteadyNowNs();
            if (session_->SocketOpen()) {
                InputPacket visibility;
                visibility.msg = static_cast<uint32_t>(InputControlCode::TabVisibility);
                visibility.value = session_->tabVisible ? 1 : 0;
                session_->SendPacket(visibility);
            }
        }
        const uint32_t count = sync_.ChangeCount();
        if (count == lastCount) {
            continue;
        }
        Offer();
        lastCount = count;
    }
}

}  // namespace velmor
