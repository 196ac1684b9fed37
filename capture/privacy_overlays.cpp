#include "capture/privacy_overlays.h"

#include "base/logger.h"
#include "base/thread_annotations.h"

namespace velmor::hostprivacy {

// Process-wide because the monitors' gamma ramps are the display's, not a session's.
std::atomic<bool> g_privacyOverlayActive{false};

namespace {

std::atomic<CaptureFilterRebuildHook> g_rebuildHook{nullptr};

// Guards the blanker and keeps the mode flag in step with what the monitors show
// when Enable and Disable race.
Mutex g_blankMutex;
// Destroyed at process exit, which restores the monitors if privacy mode is still on.
std::unique_ptr<platform::DisplayBlanker> g_blanker GUARDED_BY(g_blankMutex);

platform::DisplayBlanker& Blanker() REQUIRES(g_blankMutex) {
    if (!g_blanker) {
        g_blanker = platform::CreateDisplayBlanker();
    }
    return *g_blanker;
}

void CallRebuildHook() {
    if (CaptureFilterRebuildHook hook = g_rebuildHook.load()) {
        hook();
    }
}

}  // namespace

bool Enable() {
    if (g_privacyOverlayActive.load(std::memory_order_acquire)) {
        return true;
    }
    auto logger = common::Logger::GetCoreLogger();
    if (g_rebuildHook.load() == nullptr) {
        logger->error(
            "[PRIVACY] The capture pipeline has not registered its filter rebuild hook - "
            "refusing, because the overlay would be captured and the remote operator would go "
            "blind.");
        return false;
    }
    {
        MutexLock lock(g_blankMutex);
        if (!g_privacyOverlayActive.load(std::memory_order_acquire)) {
            if (auto blanked = Blanker().Blank(); !blanked) {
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
            g_privacyOverlayActive.store(true, std::memory_order_release);
        }
    }
    CallRebuildHook();
    logger->info(
        "[PRIVACY] Privacy mode ON - this computer's screens are blanked locally; the viewer keeps "
        "seeing the real desktop.");
    return true;
}

void Disable() {
    bool wasActive = false;
    {
        MutexLock lock(g_blankMutex);
        wasActive = g_privacyOverlayActive.exchange(false, std::memory_order_acq_rel);
        if (g_blanker) {
            g_blanker->Restore();
        }
    }
    if (!wasActive) {
        return;
    }
    CallRebuildHook();
    common::Logger::GetCoreLogger()->info("[PRIVACY] Privacy mode OFF - the overlay is down.");
}

void OnDisplayLayoutChanged() {
    if (!g_privacyOverlayActive.load(std::memory_order_acquire)) {
        return;
    }
    {
        MutexLock lock(g_blankMutex);
        if (!g_privacyOverlayActive.load(std::memory_order_acquire) || !g_blanker ||
            !g_blanker->Refresh()) {
            return;
        }
    }
    common::Logger::GetCoreLogger()->info(
        "[PRIVACY] Display layout changed - rebuilding the overlay so no screen is left "
        "uncovered.");
    CallRebuildHook();
}

std::vector<uint32_t> OverlayWindowIds() {
    return {};
}

void SetCaptureFilterRebuildHook(CaptureFilterRebuildHook hook) {
    g_rebuildHook.store(hook);
}

bool CursorsBlanked() {
    return false;
}

void RestoreCursorsIfOrphaned() {}

void SetDisplayBlanker(std::unique_ptr<platform::DisplayBlanker> blanker) {
    MutexLock lock(g_blankMutex);
    g_blanker = std::move(blanker);
}

}  // namespace velmor::hostprivacy
