/*
 * Implements the dial bookkeeping: dial numbers come from an atomic counter with no lock, while
 * the cancelled set and the rendezvous map are read and changed only under the mutex, so any
 * thread may call these methods.
 */
#include "viewer/dial_context.h"

namespace velmor {

ConnectionHistory::Purpose HistoryPurposeOf(const DialContext& dial) {
    return dial.meeting ? ConnectionHistory::Purpose::Meeting
                        : ConnectionHistory::Purpose::RemoteControl;
}

DialContext DialBook::Begin(bool meeting) {
    DialContext dial;
    dial.id = nextId_.fetch_add(1);
    dial.meeting = meeting;
    return dial;
}

void DialBook::Cancel(uint64_t dialId) {
    if (dialId == 0)
        return;
    std::lock_guard lock(mutex_);
    cancelled_.insert(dialId);
    // Cancelling also drops the dial from the rendezvous wait, so a later introduction for that
    // device finds no dial and gets a context with id 0.
    std::erase_if(rendezvous_, [dialId](const auto& entry) { return entry.second.id == dialId; });
}

bool DialBook::Cancelled(uint64_t dialId) const {
    if (dialId == 0)
        return false;
    std::lock_guard lock(mutex_);
    return cancelled_.contains(dialId);
}

void DialBook::AwaitRendezvous(const std::string& deviceId, DialContext dial) {
    std::lock_guard lock(mutex_);
    rendezvous_[deviceId] = std::move(dial);
}

DialContext DialBook::RendezvousDialFor(const std::string& deviceId) const {
    std::lock_guard lock(mutex_);
    const auto found = rendezvous_.find(deviceId);
    return found == rendezvous_.end() ? DialContext{} : found->second;
}

}  // namespace velmor
