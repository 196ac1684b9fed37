#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace velmor {

// Counts the accepted connections whose peer has not been admitted yet: each holds a
// descriptor and a thread for up to the handshake and opening-exchange deadlines, so
// without a bound anyone could exhaust either. A total cap keeps the host's own
// descriptors and threads safe from a flood from many addresses; a per-address cap
// keeps one address from taking every place. Admitted viewers leave at admission and
// are never counted.
class UnadmittedConnections {
  public:
    // 64 at once: a few handfuls of viewers connecting together, far below any
    // descriptor or thread limit. 8 per address: several viewers behind one NAT, and a
    // viewer that reconnects while its last attempt is still running out.
    static constexpr size_t kDefaultTotalCap = 64;
    static constexpr size_t kDefaultPerAddressCap = 8;

    explicit UnadmittedConnections(size_t totalCap = kDefaultTotalCap,
                                   size_t perAddressCap = kDefaultPerAddressCap)
        : totalCap_(totalCap), perAddressCap_(perAddressCap) {}

    // Takes a place for a connection from `address`; false when either cap is reached.
    bool TryEnter(const std::string& address);
    // Gives a place back: at admission or when the connection ends unadmitted.
    void Leave(const std::string& address);

  private:
    const size_t totalCap_;
    const size_t perAddressCap_;
    std::mutex mutex_;
    size_t total_ = 0;
    std::map<std::string, size_t> perAddress_;
};

}  // namespace velmor
