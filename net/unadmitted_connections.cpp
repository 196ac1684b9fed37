/*
 * Every method locks mutex_ and works on places_, a vector kept in order of entry, so the first
 * match a scan finds is the oldest; ids start at 1 and only grow.
 */
#include "net/unadmitted_connections.h"

#include <sys/socket.h>

#include <algorithm>

#include "platform/clock.h"

namespace velmor {

size_t UnadmittedConnections::HeldBy(const std::string& address) const {
    return static_cast<size_t>(std::count_if(places_.begin(), places_.end(),
                                             [&](const Place& p) { return p.address == address; }));
}

std::vector<UnadmittedConnections::Place>::iterator UnadmittedConnections::PlaceToDisplace(
    const std::string& address, int64_t nowMs) {
    // The first match is the oldest place held for at least 20000 ms; for example, a place entered
    // at 1000 and checked at 21000 qualifies.
    const auto overdue = std::find_if(places_.begin(), places_.end(), [&](const Place& p) {
        return nowMs - p.sinceMs >= kUnhurriedMs;
    });
    if (overdue != places_.end()) {
        return overdue;
    }
    // The oldest place of the address holding the most (places are oldest first).
    auto busiest = places_.end();
    size_t most = 0;
    for (auto place = places_.begin(); place != places_.end(); ++place) {
        const size_t held = HeldBy(place->address);
        // The strict comparison keeps the first, and so the oldest, place of the busiest address;
        // on a tie it keeps the address whose oldest place comes first.
        if (held > most) {
            most = held;
            busiest = place;
        }
    }
    const size_t newcomerHolds = HeldBy(address);
    // For example, when the busiest address holds 5, a newcomer holding 3 displaces (3+1 < 5) but
    // one holding 4 does not; the busiest address never displaces its own places.
    return newcomerHolds == 0 || newcomerHolds + 1 < most ? busiest : places_.end();
}

std::optional<uint64_t> UnadmittedConnections::TryEnter(const std::string& address, int socket) {
    std::lock_guard lock(mutex_);
    // The per-address cap is checked before any displacement, so an address at its cap is turned
    // away even when an overdue place exists.
    if (HeldBy(address) >= perAddressCap_) {
        return std::nullopt;
    }
    const int64_t now = platform::SteadyNowMs();
    if (places_.size() >= totalCap_) {
        const auto displaced = PlaceToDisplace(address, now);
        if (displaced == places_.end()) {
            return std::nullopt;
        }
        shutdown(displaced->socket, SHUT_RDWR);
        places_.erase(displaced);
    }
    places_.push_back(Place{nextId_, address, socket, now});
    return nextId_++;
}

void UnadmittedConnections::Leave(uint64_t place) {
    std::lock_guard lock(mutex_);
    std::erase_if(places_, [place](const Place& p) { return p.id == place; });
}

void UnadmittedConnections::ShutDownAll() {
    std::lock_guard lock(mutex_);
    for (const Place& place : places_)
        shutdown(place.socket, SHUT_RDWR);
    places_.clear();
}

}  // namespace velmor
