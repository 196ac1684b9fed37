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
// instead of leaving its picture frozen. The rule can be suspended while the host has
// nothing it must send.
class HostSilenceWatch {
  public:
    explicit HostSilenceWatch(ViewerSession& session);
    ~HostSilenceWatch();
    HostSilenceWatch(const HostSilenceWatch&) = delete;
    HostSilenceWatch& operator=(const HostSilenceWatch&) = delete;

    // Something arrived from the host; any thread.
    void Heard();
    // While suspended no silence counts; once the suspension ends it counts from then.
    void Suspend(bool suspended);

  private:
    void Watch();

    ViewerSession& session_;
    // Steady nanoseconds (platform::SteadyNowNs).
    std::atomic<int64_t> lastHeard_;
    std::mutex mutex_;
    // Woken by the end of the watch and when a suspension begins or ends.
    std::condition_variable woken_;
    bool stopping_ = false;
    bool suspended_ = false;
    std::thread thread_;
};

}  // namespace velmor
