/*
 * Sends what the engine reports to the main window and ties viewer sessions to the linked canvases
 * and address book. Every window report first checks `window_`, so reports before Show or after
 * Hide are dropped. A joining session is stamped in the book and then attached to the canvases; a
 * leaving one is detached by id. Hide clears `canvases_` under `canvasesMutex_`, and OutputsFor
 * reads it under the same mutex, so a session that starts after Hide gets empty outputs.
 */
#include "app/app_observer.h"

#include <QString>

#include "app/dashboard/root_view.h"
#include "app/main_window.h"
#include "app/session/session_canvases.h"
#include "net/dial_target.h"
#include "records/address_book.h"
#include "viewer/viewer_session.h"

namespace velmor::app {

void AppObserver::Show(MainWindow& window, std::function<void(int phase)> onConnectPhase) {
    window_ = &window;
    onConnectPhase_ = std::move(onConnectPhase);
}

void AppObserver::LinkCanvases(SessionCanvases& canvases) {
    std::lock_guard lock(canvasesMutex_);
    canvases_ = &canvases;
}

void AppObserver::StampConnectionsIn(AddressBook& book) {
    book_ = &book;
}

void AppObserver::Hide() {
    std::lock_guard lock(canvasesMutex_);
    canvases_ = nullptr;
    window_ = nullptr;
    book_ = nullptr;
}

void AppObserver::OnConnectPhase(int phase, const std::string& detail) {
    if (!window_)
        return;
    window_->SetConnectPhase(phase, QString::fromStdString(detail));
    if (onConnectPhase_)
        onConnectPhase_(phase);
}

void AppObserver::OnStatusLine(const std::string& text, bool, bool) {
    if (window_)
        window_->SetStatusLine(QString::fromStdString(text));
}

void AppObserver::OnSessionsChanged() {
    if (window_)
        window_->RootView()->Relayout();
}

void AppObserver::OnSessionJoined(const std::shared_ptr<ViewerSession>& session) {
    // The stamp comes before Attach, and it uses the target as it was dialled, whether that was an
    // ID or an address.
    StampConnected(session->HistoryTarget());
    if (canvases_ != nullptr)
        canvases_->Attach(session);
}

void AppObserver::OnSessionHostIdentified(const std::shared_ptr<ViewerSession>& session) {
    const std::string id = std::to_string(session->hostDeviceId.load());
    // A dial of that very ID stamped it as the session joined.
    if (ClassifyDialTarget(session->HistoryTarget()).digits != id)
        StampConnected(id);
}

void AppObserver::StampConnected(const std::string& target) {
    if (book_ == nullptr)
        return;
    book_->TouchConnected(target);
    // The root view is laid out again, as OnSessionsChanged does, so the stamped device is
    // redrawn.
    if (window_)
        window_->RootView()->Relayout();
}

void AppObserver::OnSessionLeft(uint64_t sessionId) {
    if (canvases_ != nullptr)
        canvases_->Detach(sessionId);
}

ViewerSessionOutputs AppObserver::OutputsFor(const ViewerSession& session) {
    std::lock_guard lock(canvasesMutex_);
    // With no canvases linked, the session gets default-constructed outputs.
    return canvases_ != nullptr ? canvases_->OutputsFor(session) : ViewerSessionOutputs{};
}

void AppObserver::OnRelayOnline(bool online) {
    if (window_)
        window_->SetRelayOnline(online);
}

void AppObserver::OnActivityLine(const std::string& line) {
    if (window_)
        window_->AppendActivityLine(QString::fromStdString(line));
}

void AppObserver::OnSecurityLine(const std::string& line) {
    if (window_)
        window_->AppendSecurityLine(QString::fromStdString(line));
}

}  // namespace velmor::app
