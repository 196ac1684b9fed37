#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "viewer/viewer_session.h"

namespace velmor {

// The accepted sessions of one viewer service that are still open, in order of
// acceptance, the one accepted last, the target being dialled and the stream profile the
// user chose. Any thread; never held while sending: callers that send to several
// sessions take a snapshot.
class ViewerSessionRegistry {
  public:
    // Session ids start at 1 and are never reused.
    uint64_t NextSessionId() { return nextId_.fetch_add(1); }

    std::vector<std::shared_ptr<ViewerSession>> Snapshot() const;
    // The registered session with `id`, or null.
    std::shared_ptr<ViewerSession> Find(uint64_t id) const;
    void Add(const std::shared_ptr<ViewerSession>& session);
    void Remove(uint64_t id);

    // The session accepted most recently (the connect card's), held weakly.
    void SetActive(const std::shared_ptr<ViewerSession>& session);
    std::shared_ptr<ViewerSession> Active() const;

    // The stream profile this viewer asks its hosts for (0..3, 0 automatic): the user's
    // choice on the dashboard, announced to every host at acceptance and on each change.
    int32_t ChosenStreamProfile() const { return chosenStreamProfile_.load(); }
    void ChooseStreamProfile(int32_t profile) { chosenStreamProfile_ = profile; }

    // The text of the dial in progress, which the rendezvous server's refusal names.
    void SetPendingConnectTarget(const std::string& target);
    std::wstring PendingConnectTargetW() const;

  private:
    std::atomic<uint64_t> nextId_{1};
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<ViewerSession>> sessions_;
    std::weak_ptr<ViewerSession> active_;
    std::string pendingConnectTarget_;
    std::atomic<int32_t> chosenStreamProfile_{0};
};

// The tab title: the host's own label, or the dialled target until it has one.
std::string ViewerSessionLabel(const ViewerSession& session);

}  // namespace velmor
