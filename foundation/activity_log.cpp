/*
 * Sends activity lines to the diagnostic log and, through the main queue, to the interface
 * callbacks. AppendLog passes each line through one shared LineFolding behind a mutex, so a burst
 * of one kind is counted instead of posted. The folded counts reach the pane through PostFolded,
 * either when Admit reports them or when SayFoldedActivity finds them due. Security lines skip the
 * folding and go to both callbacks.
 */
#include "foundation/activity_log.h"

#include <chrono>
#include <mutex>

#include "base/line_folding.h"
#include "base/logger.h"
#include "platform/main_queue.h"

namespace velmor {
namespace {

struct PaneFolding {
    std::mutex mutex;
    common::LineFolding folding;
};

// Never destroyed: engine threads may still append while the process exits.
PaneFolding& Folding() {
    static PaneFolding& folding = *new PaneFolding;
    return folding;
}

void Post(const std::function<void(const std::string&)>& callback, std::string line) {
    if (!callback) {
        return;
    }
    // The lambda copies the line but holds the callback by reference. It is always one of the
    // global callbacks, so the reference still names it when the queued task runs.
    platform::PostToMainQueue([&callback, line = std::move(line)] {
        if (callback) {
            callback(line);
        }
    });
}

void PostFolded(const common::LineFolding::Folded& folded) {
    Post(g_logCallback, "[...] " + folded.Describe());
}

}  // namespace

std::function<void(const std::string&)> g_logCallback;
std::function<void(const std::string&)> g_securityLogCallback;

void AppendLog(std::string_view text) {
    common::Logger::GetCoreLogger()->info("[APP-LOG] {}", text);
    if (!g_logCallback) {
        return;
    }
    PaneFolding& pane = Folding();
    std::lock_guard lock(pane.mutex);
    if (pane.folding.Admit(text, std::chrono::system_clock::now(), PostFolded)) {
        Post(g_logCallback, std::string(text));
    }
}

void AppendSecurityLog(std::string_view text) {
    common::Logger::GetCoreLogger()->warn("[APP-LOG] {}", text);
    Post(g_logCallback, std::string(text));
    Post(g_securityLogCallback, std::string(text));
}

void SayFoldedActivity() {
    PaneFolding& pane = Folding();
    std::lock_guard lock(pane.mutex);
    pane.folding.SayDue(std::chrono::system_clock::now(), PostFolded);
}

}  // namespace velmor
