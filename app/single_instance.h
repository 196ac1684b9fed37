#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "platform/instance_lock.h"
#include "platform/local_line_client.h"

class QLocalServer;

namespace velmor::app {

// One running copy per home: the first launch holds a lock file in the home's data
// folder, whatever runtime folder it was started with, and one in the runtime folder,
// and listens on a local socket in the runtime folder, whose path and its own process
// id it notes in the data folder's lock file. A later launch finds a lock taken, asks
// the running copy over that socket (its own runtime folder's, else the one noted) to
// show its window, and ends once it answers. Two copies on one home would write the
// same stores and log.
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    // `dataFolder` empty: one copy per runtime folder only.
    explicit SingleInstance(std::filesystem::path runtimeFolder,
                            std::filesystem::path dataFolder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // kTaken: this is the one copy. kHeldElsewhere: another copy runs. kUnavailable:
    // no lock can be had here; the caller runs without the guarantee.
    platform::InstanceLock::Outcome Claim();

    // For the first copy: `show` runs on the interface thread for each request of a
    // later launch and says whether the window could be shown. The request is answered
    // when it was; when not (this copy's display went away, and it is ending), it is
    // closed unanswered, and the later launch waits for this copy to end. False when
    // the socket cannot listen.
    bool ListenForShowRequests(std::function<bool()> show);

    enum class HandOver {
        // The running copy showed its window.
        kShown,
        // The running copy ended meanwhile (it was quitting, its display gone): this
        // launch now holds the locks, as Claim's kTaken.
        kTakenOver,
        // The running copy took the request and did not answer: it is stopped or stuck.
        kNoAnswer,
        // No running copy could be reached, as when it has another runtime folder whose
        // socket is gone.
        kUnreachable,
    };
    // For a later launch: asks the running copy to show its window and waits for its
    // answer within `limit`, asking again while the copy is still starting and taking
    // its place if it ends.
    HandOver HandOverToRunningCopy(std::chrono::milliseconds limit);
    // The running copy's process id as it noted it; 0 when none is noted.
    long RunningCopyProcess() const;

    std::filesystem::path SocketPath() const { return folder_ / "velmor-remote.socket"; }

  private:
    void OnNewConnection();
    std::filesystem::path HomeLockPath() const { return dataFolder_ / "velmor-remote.lock"; }
    // Where a later launch may find the running copy's socket.
    std::vector<std::filesystem::path> SocketsToAsk() const;
    // The lines the running copy noted in the data folder's lock file: its socket and
    // its process id, each "" when not noted.
    std::vector<std::string> Noted() const;
    // Sends the request to the first socket that takes it; null when none does.
    std::unique_ptr<platform::LocalLineClient> AskToShow() const;

    std::filesystem::path folder_;
    std::filesystem::path dataFolder_;
    std::optional<platform::InstanceLock> homeLock_;
    std::optional<platform::InstanceLock> lock_;
    QLocalServer* server_ = nullptr;
    std::function<bool()> show_;
};

}  // namespace velmor::app
