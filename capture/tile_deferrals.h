#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmor {

// The tiles of the frame being assembled whose change could not be sent as captured
// (a read-back of zeros nothing vouches for): those the tiles' exact plane owes,
// which stay suspect and count as unreadable, and those refused while the video plane
// shows the picture, which are lent to it.
//
// Thread and lock: the encode thread, under the session's slotMutex_.
class TileDeferrals {
  public:
    void StartFrame() {
        exact_.clear();
        toVideo_.clear();
    }
    void Defer(uint32_t index, bool toVideo) {
        (toVideo ? toVideo_ : exact_).push_back(static_cast<int32_t>(index));
    }
    std::span<const int32_t> Exact() const { return exact_; }
    std::span<const int32_t> ToVideo() const { return toVideo_; }

  private:
    std::vector<int32_t> exact_;
    std::vector<int32_t> toVideo_;
};

}  // namespace velmor
