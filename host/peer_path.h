#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

enum class PeerPathClass { kLan, kWan };

// The socket's peer as a dotted IPv4 address; "" when it cannot be read (not IPv4, or
// not a network socket).
std::string PeerAddress(int socket);

// The peer as the authorisation and its lockout see it: its address, or "unknown", with
// " (via relay)" appended for relayed viewers (their address is the relay's).
std::string PeerLabel(int socket, bool viaRelay);

// LAN for private (10/8, 172.16/12, 192.168/16) and loopback (127/8) addresses; WAN for
// every other address and for one that could not be read.
PeerPathClass ClassifyPeerPath(std::string_view dotted);
const char* PeerPathName(PeerPathClass path);

// A viewer on this same machine: a loopback address or one of this host's own.
bool IsLoopbackPeer(std::string_view dotted, const std::vector<std::string>& ownAddresses);

// The admitted viewers counted by path class. Each count in or out recomputes the
// stream's LAN-only flag: true exactly while at least one LAN viewer and no WAN viewer
// is connected. Thread-safe.
class ViewerPaths {
  public:
    // `lanOnly` must outlive the counts.
    explicit ViewerPaths(std::atomic<bool>& lanOnly) : lanOnly_(lanOnly) {}
    void CountIn(PeerPathClass path);
    void CountOut(PeerPathClass path);

  private:
    void RecomputeLanOnly();

    std::atomic<bool>& lanOnly_;
    std::mutex mutex_;
    int lan_ = 0;
    int wan_ = 0;
};

}  // namespace velmor
