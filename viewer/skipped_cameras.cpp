/*
 * A behind reader skips and records each sender's camera. TakeSkipped moves those senders to the
 * awaiting set, and Decodes then drops their pictures until a key picture arrives.
 */
#include "viewer/skipped_cameras.h"

namespace velmor {

bool SkippedCameras::Decodes(uint16_t senderId, bool keyPicture, bool behind) {
    if (behind) {
        skipped_.insert(senderId);
        return false;
    }
    if (!awaitingKey_.contains(senderId))
        return true;
    if (!keyPicture)
        return false;
    awaitingKey_.erase(senderId);
    return true;
}

std::vector<uint16_t> SkippedCameras::TakeSkipped() {
    std::vector<uint16_t> senders(skipped_.begin(), skipped_.end());
    awaitingKey_.insert(skipped_.begin(), skipped_.end());
    skipped_.clear();
    return senders;
}

}  // namespace velmor
