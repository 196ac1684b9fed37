/*
 * Chooses what the host logs and shows when a stream has produced no frame in its first window,
 * trying causes in a fixed order: an unreadable display with a reason from the screen source, an
 * unreadable display without one, a process starved of processor time, and last no known cause.
 * Each case returns a detailed log line and a shorter activity line.
 */
#include "capture/no_frames_report.h"

#include "base/formatting.h"
#include "capture/time_units.h"

namespace velmor {

NoFramesReport ReportNoFrames(bool displayReadable, std::optional<int64_t> cpuWaitNs,
                              int64_t windowNs, const std::string& unreadableBecause) {
    // Whole seconds, truncated: a window of 2.5 s is reported as 2 s.
    const int64_t seconds = windowNs / (1000 * kNsPerMs);
    if (!displayReadable && !unreadableBecause.empty()) {
        // The source knows why: an X11 session and a restart would not help.
        return {fmt::format("[CAPTURE] Stream is active but NO frames have arrived in {} s - the "
                            "viewer is seeing a black screen. The display cannot be read: {}.",
                            seconds, unreadableBecause),
                "[!] No screen frames are being captured - the viewer sees black. The display "
                "cannot be read: " +
                    unreadableBecause + "."};
    }
    // No reason was given, so the likely causes are named and the user is told to restart.
    if (!displayReadable) {
        return {fmt::format(
                    "[CAPTURE] Stream is active but NO frames have arrived in {} s - the viewer "
                    "is seeing a black screen. The display cannot be read (a Wayland session, "
                    "or DISPLAY naming another X server); log in to an X11 session and RESTART "
                    "Velmor Remote.",
                    seconds),
                "[!] No screen frames are being captured - the viewer sees black. Check that "
                "this is an X11 session, then restart Velmor Remote."};
    }
    // An unknown wait never counts as starvation. With a 10 s window, a wait of 2.5 s or more
    // picks this case.
    if (cpuWaitNs && *cpuWaitNs >= windowNs / 4) {
        return {fmt::format("[CAPTURE] Stream is active but NO frames have arrived in {} s - the "
                            "viewer is seeing a black screen. The display can be read, but this "
                            "process waited {} ms for a processor in that time: the computer is "
                            "short of CPU. Frames come once it has some to spare.",
                            seconds, *cpuWaitNs / kNsPerMs),
                "[!] No screen frames yet - this computer is too busy to capture its screen, "
                "so the viewer sees black until it has processor time to spare."};
    }
    // Reached when the display can be read and the wait is unknown or under a quarter of the
    // window.
    return {fmt::format("[CAPTURE] Stream is active but NO frames have arrived in {} s - the "
                        "viewer is seeing a black screen, though the display can be read.",
                        seconds),
            "[!] No screen frames yet - the viewer sees black until the first one is captured."};
}

}  // namespace velmor
