/*
 * A set of device IDs behind one mutex. Adding an ID already present, or removing an absent one,
 * changes nothing.
 */
#include "net/pending_rendezvous.h"

namespace velmor {

void PendingRendezvousTargets::Add(const std::string& id) {
    std::lock_guard lock(mutex_);
    ids_.insert(id);
}

void PendingRendezvousTargets::Remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    ids_.erase(id);
}

bool PendingRendezvousTargets::Contains(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return ids_.contains(id);
}

}  // namespace velmor
