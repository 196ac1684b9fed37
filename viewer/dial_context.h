#pragma once

#include <cstdint>
#include <string>

namespace velmor {

// One dial the user started: its number, and whether it joins a meeting. The meeting
// flag travels with the dial so a second dial started meanwhile cannot take it.
struct DialContext {
    // 0: not a user's dial (an incoming test harness, a tool); never cancelled.
    uint64_t id = 0;
    bool meeting = false;
    // The text the user dialled, as typed; the connection history names the session
    // by it (a device ID reached through a router is not the router's address).
    std::string target;
};

// A new dial with a number never used before.
DialContext BeginDial(bool meeting);

// The connect card's Cancel: the dial's later connect phases are dropped, a connection
// it still makes is closed before it opens a tab, and a session it already opened is
// closed by the caller. Any thread.
void CancelDial(uint64_t dialId);
bool DialCancelled(uint64_t dialId);

// The dial the calling thread works for: set on the dial thread, on a connectivity
// check that completes a dial through the rendezvous server, and on a session's
// receive-loop thread. Connect phases posted from the thread carry it.
DialContext CurrentDial();

// Makes `dial` the calling thread's dial until the scope ends.
class DialScope {
  public:
    explicit DialScope(DialContext dial);
    ~DialScope();
    DialScope(const DialScope&) = delete;
    DialScope& operator=(const DialScope&) = delete;

  private:
    DialContext previous_;
};

// A dial of a device ID that went to the rendezvous server: the introduction for that
// device arrives on another thread, which picks the dial up again here. A newer dial
// of the same device replaces an older one.
void AwaitRendezvous(const std::string& deviceId, DialContext dial);
// The dial waiting for `deviceId`, or a context with id 0 when none is.
DialContext RendezvousDialFor(const std::string& deviceId);

}  // namespace velmor
