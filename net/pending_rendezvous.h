#pragma once

#include <mutex>
#include <set>
#include <string>

namespace velmor {

// The device IDs this machine asked the signalling server to connect it to. It tells a
// connectivity check which end it is when the server names no role, lets only a dial in
// progress act on an introduction, and forgets an ID once its connection is made.
class PendingRendezvousTargets {
  public:
    void Add(const std::string& id);
    void Remove(const std::string& id);
    bool Contains(const std::string& id) const;

  private:
    mutable std::mutex mutex_;
    std::set<std::string> ids_;
};

}  // namespace velmor
