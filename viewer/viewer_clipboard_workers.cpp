#include "viewer/viewer_clipboard_workers.h"

#include <chrono>

#include "foundation/process_state.h"
#include "platform/clock.h"
#include "protocol/clipboard_chunk_message.h"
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
      host_{sync.NewPeerId()},
      apply_(sync, host_.id, [this](const FilesRefusal& refusal) { TellFilesRefused(refusal); }),
      watcher_([this] { WatchLoop(); }) {}

ViewerClipboardWorkers::~ViewerClipboardWorkers() {
    {
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopCv_.notify_all();
    watcher_.join();
}

void ViewerClipboardWorkers::Apply(HostClipboardPayload payload) {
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

bool ViewerClipboardWorkers::WaitOnePeriod() {
    std::unique_lock lock(stopMutex_);
    stopCv_.wait_for(lock, kWatchPeriod, [this] { return stopping_; });
    return !stopping_ && g_appRunning && session_->running;
}

void ViewerClipboardWorkers::WatchLoop() {
    // A clipboard that existed before the session is not pushed; only later changes are.
    uint32_t lastCount = sync_.ChangeCount();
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
        ClipboardPayload payload;
        if (sync_.ReadLocalClipboard(host_, payload, false) && !payload.bytes.empty() &&
            payload.bytes.size() <= kMaxClipboardPayloadBytes) {
            SendViewerClipboardPayload(session_.get(), payload.type, payload.hash, payload.bytes);
        }
        lastCount = count;
    }
}

}  // namespace velmor
