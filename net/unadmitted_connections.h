#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

// The places of accepted connections whose peer has not been admitted yet: each holds
// a descriptor and a thread for up to the handshake and opening-exchange deadlines, so
// without a bound anyone could exhaust either. A total cap keeps the host's own
// descriptors and threads safe from a flood from many addresses; a per-address cap
// keeps one address from taking every place. Admitted viewers leave at admission and
// are never counted.
//
// Caps alone would let a few addresses that connect and stay silent keep everyone
// else out for the whole opening exchange, which lasts as long as a person may take
// at a password prompt. So when every place is taken, a newcomer may displace a peer:
// first one that has held its place past kUnhurriedMs without being admitted (a
// person still typing loses it only when someone else needs it), else, for fairness
// between addresses, the oldest place of the address holding the most, when the
// newcomer's address holds none or at least two fewer. Up to the total cap in
// addresses, a peer from an address of its own always gets a place. A displaced
// connection is shut down, so its thread ends at its next read.
class UnadmittedConnections {
  public:
    // 64 at once: a few handfuls of viewers connecting together, far below any
    // descriptor or thread limit. 8 per address: several viewers behind one NAT, and a
    // viewer that reconnects while its last attempt is still running out.
    static constexpr size_t kDefaultTotalCap = 64;
    static constexpr size_t kDefaultPerAddressCap = 8;
    // A viewer answers the challenge as soon as its user has typed the secret: 20 s
    // covers the handshake and a person who has the code at hand.
    static constexpr int64_t kUnhurriedMs = 20'000;

    explicit UnadmittedConnections(size_t totalCap = kDefaultTotalCap,
                                   size_t perAddressCap = kDefaultPerAddressCap)
        : totalCap_(totalCap), perAddressCap_(perAddressCap) {}

    // Takes a place for the connection on `socket` from `address`, displacing another
    // when the rules above allow; the place's id, or nothing when it is turned away.
    std::optional<uint64_t> TryEnter(const std::string& address, int socket);
    // Gives a place back, at admission or when the connection ends unadmitted; nothing
    // when it was displaced. Called before the socket is closed: a place names an open
    // socket, so a displacement never shuts down a reused descriptor.
    void Leave(uint64_t place);
    // At the listener's end: every connection still waiting for admission is shut down
    // (its thread ends at its next read) and its place forgotten.
    void ShutDownAll();

  private:
    struct Place {
        uint64_t id = 0;
        std::string address;
        int socket = -1;
        int64_t sinceMs = 0;
    };

    // Under mutex_: the place a newcomer from `address` may take over, or end().
    std::vector<Place>::iterator PlaceToDisplace(const std::string& address, int64_t nowMs);
    size_t HeldBy(const std::string& address) const;

    const size_t totalCap_;
    const size_t perAddressCap_;
    std::mutex mutex_;
    // Oldest first.
    std::vector<Place> places_;
    uint64_t nextId_ = 1;
};

}  // namespace velmor
