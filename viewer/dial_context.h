#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "foundation/connection_history.h"

namespace velmor {

// One dial the user started: its number, and whether it joins a meeting. The meeting
// flag travels with the dial so a second dial started meanwhile cannot take it. The
// dial is handed along explicitly: to the dialler, to the session it opens, and through
// the rendezvous server's introduction to the connectivity check that completes it.
struct DialContext {
    // 0: not a user's dial (an incoming test harness, a tool); never cancelled.
    uint64_t id = 0;
    bool meeting = false;
    // The text the user dialled, as typed; the connection history names the session
    // by it (a device ID reached through a router is not the router's address).
    std::string target;
};

// What the connection history records a dial's attempt and session as.
ConnectionHistory::Purpose HistoryPurposeOf(const DialContext& dial);

// The dials of one viewer service: their numbers, which were cancelled, and which wait
// for the rendezvous server's introduction. Any thread.
class DialBook {
  public:
    // A new dial with a number never used before.
    DialContext Begin(bool meeting);

    // The connect card's Cancel: the dial's later connect phases are dropped, a
    // connection it still makes is closed before it opens a tab, and a session it already
    // opened is closed by the caller.
    void Cancel(uint64_t dialId);
    bool Cancelled(uint64_t dialId) const;

    // A dial of a device ID that went to the rendezvous server: the introduction for
    // that device arrives on another thread, which picks the dial up again here. A newer
    // dial of the same device replaces an older one.
    void AwaitRendezvous(const std::string& deviceId, DialContext dial);
    // The dial waiting for `deviceId`, or a context with id 0 when none is.
    DialContext RendezvousDialFor(const std::string& deviceId) const;

  private:
    std::atomic<uint64_t> nextId_{1};
    mutable std::mutex mutex_;
    std::set<uint64_t> cancelled_;
    std::map<std::string, DialContext> rendezvous_;
};

}  // namespace velmor
