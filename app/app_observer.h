#pragma once

#include <functional>
#include <mutex>

#include <QPointer>

#include "net/engine_observer.h"

namespace velmor {
class AddressBook;
}

namespace velmor::app {

class MainWindow;
class SessionCanvases;

// The application's engine observer: shows what the engine reports in the window and
// links viewer sessions to their canvases. Reports arrive on the interface thread (the
// services post them there); OutputsFor on the thread that starts a session. Until Show
// and after Hide, reports go nowhere; until LinkCanvases, sessions get no outputs.
class AppObserver final : public EngineObserver {
  public:
    // `onConnectPhase` also hears every connect phase, after the card shows it.
    void Show(MainWindow& window, std::function<void(int phase)> onConnectPhase);
    void LinkCanvases(SessionCanvases& canvases);
    // Every session that joins stamps its saved device in `book` as connected now,
    // whether it was dialled from the list or typed; a device saved by its ID and dialled
    // by its address is stamped once its host tells its ID.
    void StampConnectionsIn(AddressBook& book);
    // Before the window, the canvases or the book go.
    void Hide();

    void OnConnectPhase(int phase, const std::string& detail) override;
    void OnStatusLine(const std::string& text, bool error, bool success) override;
    void OnSessionsChanged() override;
    void OnSessionJoined(const std::shared_ptr<ViewerSession>& session) override;
    void OnSessionLeft(uint64_t sessionId) override;
    void OnSessionHostIdentified(const std::shared_ptr<ViewerSession>& session) override;
    ViewerSessionOutputs OutputsFor(const ViewerSession& session) override;
    void OnRelayOnline(bool online) override;
    void OnActivityLine(const std::string& line) override;
    void OnSecurityLine(const std::string& line) override;

  private:
    // Stamps the saved device `target` names, if any, and shows it.
    void StampConnected(const std::string& target);

    QPointer<MainWindow> window_;
    std::function<void(int phase)> onConnectPhase_;
    // Taken by OutputsFor, which runs on session threads, and by Show and Hide.
    std::mutex canvasesMutex_;
    SessionCanvases* canvases_ = nullptr;
    AddressBook* book_ = nullptr;
};

}  // namespace velmor::app
