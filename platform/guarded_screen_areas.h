#pragma once

#include <map>
#include <mutex>

namespace velmor::prompts {

// Where on the screen (root-window pixels) a question to the person at this computer is
// showing: remote viewers' pointer presses there are dropped, so a viewer can never
// answer a question asked about it. The host's input injection reads them; the windows
// that ask such a question guard their areas here. Every call is safe from any thread.
class GuardedScreenAreas {
  public:
    // Sets (or moves) the area `owner` guards.
    void Guard(const void* owner, int x, int y, int width, int height);
    // Drops the area `owner` guards; nothing when it guards none.
    void Unguard(const void* owner);
    bool IsGuarded(int x, int y) const;

  private:
    struct Area {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    mutable std::mutex mutex_;
    std::map<const void*, Area> areas_;
};

}  // namespace velmor::prompts
