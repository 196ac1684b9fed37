#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "viewer/viewer_session.h"

namespace velmor {

// The viewer's side of the liveness rule the host keeps for its viewers: while it lives,
// a session whose host sends nothing for the session's silence limit is marked silent
// and shut down, which ends its receive loop's blocked read. A host that vanished
// without closing its connection (a dead link, a frozen machine) thus ends the session
// instead of leaving its picture frozen.
class HostSilenceWatch {
  public:
    explicit HostSilenceWatch(ViewerSession& session);
    ~HostSilenceWatch();
    HostSilenceWatch(const HostSilenceWatch&) = delete;
    HostSilenceWatch& operator=(const HostSilenceWatch&) = delete;

    // Something arrived from the host; any thread.
    void Heard();

  private:
    void Watch();

    ViewerSession& session_;
    std::atomic<std::chrono::steady_clock::rep> lastHeard_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace velmor
