#pragma once

#include <cstdint>
#include <set>
#include <vector>

namespace velmor {

// The call's cameras a session's reader skipped while it was behind the host. Their
// pictures are not decoded then: a reader short of CPU would spend it on pictures it
// shows too late. Once caught up, each skipped camera's pictures are decoded again from
// the key picture the reader asks for: a picture that builds on the skipped ones would
// show garbage. Used on the receive thread only.
class SkippedCameras {
  public:
    // Whether to decode a camera picture of `senderId` now.
    bool Decodes(uint16_t senderId, bool keyPicture, bool behind);
    // The reader caught up: the cameras to ask a key picture of, each once.
    std::vector<uint16_t> TakeSkipped();

  private:
    std::set<uint16_t> skipped_;
    // Asked for, and shown again from their next key picture.
    std::set<uint16_t> awaitingKey_;
};

}  // namespace velmor
