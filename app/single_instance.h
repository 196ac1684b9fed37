#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include <QObject>

#include "platform/instance_lock.h"

class QLocalServer;

namespace velmor::app {

// One running copy per user: the first launch holds a lock file in `folder` and
// listens on a local socket beside it; a later launch finds the lock taken, asks the
// running copy over that socket to show its window, and ends.
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    explicit SingleInstance(std::filesystem::path folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // kTaken: this is the one copy. kHeldElsewhere: another copy runs. kUnavailable:
    // no lock can be had here; the caller runs without the guarantee.
    platform::InstanceLock::Outcome Claim();

    // For the first copy: `show` runs on the interface thread for each request of a
    // later launch. False when the socket cannot listen.
    bool ListenForShowRequests(std::function<void()> show);

    // For a later launch: delivers the request, retrying while the running copy is
    // still starting, within `limit`. False when no copy answered.
    bool AskRunningCopyToShow(std::chrono::milliseconds limit) const;

    std::filesystem::path SocketPath() const { return folder_ / "velmor-remote.socket"; }

  private:
    void OnNewConnection();

    std::filesystem::path folder_;
    std::optional<platform::InstanceLock> lock_;
    QLocalServer* server_ = nullptr;
    std::function<void()> show_;
};

}  // namespace velmor::app
