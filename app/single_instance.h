#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <QObject>

#include "platform/instance_lock.h"

class QLocalServer;

namespace velmor::app {

// One running copy per home: the first launch holds a lock file in the home's data
// folder, whatever runtime folder it was started with, and one in the runtime folder,
// and listens on a local socket in the runtime folder, whose path it notes in the data
// folder's lock file. A later launch finds a lock taken, asks the running copy over
// that socket (its own runtime folder's, else the one noted) to show its window, and
// ends. Two copies on one home would write the same stores and log.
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
    // later launch. False when the socket cannot listen.
    bool ListenForShowRequests(std::function<void()> show);

    // For a later launch: delivers the request, retrying while the running copy is
    // still starting, within `limit`. False when no copy answered, as when the running
    // copy has another runtime folder this launch cannot reach.
    bool AskRunningCopyToShow(std::chrono::milliseconds limit) const;

    std::filesystem::path SocketPath() const { return folder_ / "velmor-remote.socket"; }

  private:
    void OnNewConnection();
    std::filesystem::path HomeLockPath() const { return dataFolder_ / "velmor-remote.lock"; }
    // Where a later launch may find the running copy's socket.
    std::vector<std::filesystem::path> SocketsToAsk() const;

    std::filesystem::path folder_;
    std::filesystem::path dataFolder_;
    std::optional<platform::InstanceLock> homeLock_;
    std::optional<platform::InstanceLock> lock_;
    QLocalServer* server_ = nullptr;
    std::function<void()> show_;
};

}  // namespace velmor::app
