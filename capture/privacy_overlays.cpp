/*
 * Turns privacy mode on and off by having a display blanker black out the host's monitors while
 * the framebuffer, and so the capture, stays intact, then has the attached capture filter rebuild
 * so viewers get a whole picture. captureMutex_ guards the attached capture pointer and is held
 * across each refresh. blankMutex_ guards the blanker and keeps active_ in step with it. Every
 * method does its blanker work under blankMutex_ and refreshes the capture only after releasing
 * it, so the two locks are never held together.
 */
#include "capture/privacy_overlays.h"

#include "base/logger.h"

namespace velmor::hostprivacy {

PrivacyOverlays::PrivacyOverlays(std::shared_ptr<platform::DisplayBlanker> blanker)
    : blanker_(std::move(blanker)) {}

PrivacyOverlays::~PrivacyOverlays() {
    // Restore runs whenever a blanker exists, whether or not active_ is still set.
    MutexLock lock(blankMutex_);
    if (blanker_) {
        blanker_->Restore();
    }
}

platform::DisplayBlanker& PrivacyOverlays::Blanker() {
    // Made on first use under blankMutex_, so racing Enable calls create only one.
    if (!blanker_) {
        blanker_ = platform::CreateDisplayBlanker();
    }
    return *blanker_;
}

void PrivacyOverlays::RefreshCapture() {
    // Holding the lock through the call makes DetachCapture wait until the refresh returns, so
    // capture_ cannot vanish mid-call.
    MutexLock lock(captureMutex_);
    if (capture_ != nullptr) {
        capture_->RefreshContentFilter();
    }
}

bool PrivacyOverlays::Enable() {
    if (Active()) {
        return true;
    }
    auto logger = common::Logger::GetCoreLogger();
    bool attached = false;
    {
        // Checked before touching the monitors, so no blanking happens without a capture that can
        // be told to rebuild.
        MutexLock lock(captureMutex_);
        attached = capture_ != nullptr;
    }
    if (!attached) {
        logger->error(
            "[PRIVACY] The capture pipeline has not registered its filter rebuild hook - "
            "refusing, because the overlay would be captured and the remote operator would go "
            "blind.");
        return false;
    }
    {
        MutexLock lock(blankMutex_);
        // Re-checked under the lock: of two racing Enable calls, only the first blanks, and the
        // second goes straight to the refresh.
        if (!Active()) {
            if (auto blanked = Blanker().Blank(); !blanked) {
                // Either error leaves active_ false.
                if (blanked.error().code == common::ErrorCode::kNotFound) {
                    logger->error("[PRIVACY] No screens to cover - privacy mode refused.");
                } else {
                    logger->error(
                        "[PRIVACY] Could not black out the screens ({}) - privacy mode "
                        "refused.",
                        blanked.error().message);
                }
                return false;
            }
            // Set only after Blank succeeded; the release pairs with the acquire in Active.
            active_.store(true, std::memory_order_release);
        }
    }
    RefreshCapture();
    logger->info(
        "[PRIVACY] Privacy mode ON - this computer's screens are blanked locally; the viewer keeps "
        "seeing the real desktop.");
    return true;
}

void PrivacyOverlays::Disable() {
    bool wasActive = false;
    {
        MutexLock lock(blankMutex_);
        // The exchange both clears the flag and reports whether it was set.
        wasActive = active_.exchange(false, std::memory_order_acq_rel);
        if (blanker_) {
            blanker_->Restore();
        }
    }
    // Only a real on-to-off change owes the viewers a new picture.
    if (!wasActive) {
        return;
    }
    RefreshCapture();
    common::Logger::GetCoreLogger()->info("[PRIVACY] Privacy mode OFF - the overlay is down.");
}

void PrivacyOverlays::OnDisplayLayoutChanged() {
    if (!Active()) {
        return;
    }
    {
        MutexLock lock(blankMutex_);
        // Re-checked under the lock, since a Disable may have run since the first check; a false
        // Refresh ends here without a log line or refresh.
        if (!Active() || !blanker_ || !blanker_->Refresh()) {
            return;
        }
    }
    common::Logger::GetCoreLogger()->info(
        "[PRIVACY] Display layout changed - rebuilding the overlay so no screen is left "
        "uncovered.");
    RefreshCapture();
}

std::vector<uint32_t> PrivacyOverlays::OverlayWindowIds() const {
    return {};
}

bool PrivacyOverlays::CursorsBlanked() const {
    return false;
}

void PrivacyOverlays::RestoreCursorsIfOrphaned() {}

void PrivacyOverlays::AttachCapture(CaptureFilter& capture) {
    MutexLock lock(captureMutex_);
    // Replaces any earlier attachment, so only one capture is told of changes.
    capture_ = &capture;
}

void PrivacyOverlays::DetachCapture(const CaptureFilter& capture) {
    MutexLock lock(captureMutex_);
    // Compared by address, so a late detach of an older capture leaves a newer one attached.
    if (capture_ == &capture) {
        capture_ = nullptr;
    }
}

}  // namespace velmor::hostprivacy
