/*
 * Keeps the session list, the active pointer and the pending dial text under one mutex; readers
 * get copies or strong pointers, so nothing returned stays tied to the lock.
 */
#include "viewer/viewer_session_registry.h"

#include <algorithm>

namespace velmor {

std::vector<std::shared_ptr<ViewerSession>> ViewerSessionRegistry::Snapshot() const {
    std::lock_guard lock(mutex_);
    // A copy, so callers send to each session after the lock is released.
    return sessions_;
}

std::shared_ptr<ViewerSession> ViewerSessionRegistry::Find(uint64_t id) const {
    std::lock_guard lock(mutex_);
    for (const auto& session : sessions_) {
        if (session->id == id)
            return session;
    }
    return nullptr;
}

void ViewerSessionRegistry::Add(const std::shared_ptr<ViewerSession>& session) {
    std::lock_guard lock(mutex_);
    sessions_.push_back(session);
}

void ViewerSessionRegistry::Remove(uint64_t id) {
    std::lock_guard lock(mutex_);
    // Removes every entry with that id; an unknown id changes nothing.
    std::erase_if(sessions_, [id](const auto& session) { return session->id == id; });
}

void ViewerSessionRegistry::SetActive(const std::shared_ptr<ViewerSession>& session) {
    std::lock_guard lock(mutex_);
    active_ = session;
}

std::shared_ptr<ViewerSession> ViewerSessionRegistry::Active() const {
    std::lock_guard lock(mutex_);
    // Null once no strong owner holds the session.
    return active_.lock();
}

void ViewerSessionRegistry::SetPendingConnectTarget(const std::string& target) {
    std::lock_guard lock(mutex_);
    pendingConnectTarget_ = target;
}

std::wstring ViewerSessionRegistry::PendingConnectTargetW() const {
    std::lock_guard lock(mutex_);
    std::wstring wide;
    // Each byte becomes one wide character of the same value 0..255, so ASCII text reads the same.
    for (const char c : pendingConnectTarget_)
        wide.push_back(static_cast<unsigned char>(c));
    return wide;
}

std::string ViewerSessionLabel(const ViewerSession& session) {
    const std::string label = session.PeerLabel();
    if (label.empty())
        return session.target;
    return label;
}

}  // namespace velmor
