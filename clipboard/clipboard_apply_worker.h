#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "clipboard/clipboard_payload.h"
#include "clipboard/clipboard_sync.h"

namespace velmor {

// Applies the payloads one peer sends on a thread of its own, so the peer's reader
// never waits for the clipboard. It holds one payload at most: one that arrives while
// another waits replaces it, since only the newest clipboard matters. Destruction waits
// for the apply in progress, so nothing outlives the session that made the worker.
class ClipboardApplyWorker {
  public:
    // Hears, on the worker's thread, of files the peer sent that were refused.
    using RefusalSink = std::function<void(const FilesRefusal&)>;

    ClipboardApplyWorker(ClipboardSync& sync, uint64_t peerId, RefusalSink onRefused = nullptr);
    ~ClipboardApplyWorker();
    ClipboardApplyWorker(const ClipboardApplyWorker&) = delete;
    ClipboardApplyWorker& operator=(const ClipboardApplyWorker&) = delete;

    void Submit(ClipboardPayload payload);
    // Waits until nothing is pending or applying, at most `timeoutMs`; true when idle.
    bool WaitIdle(int timeoutMs);

  private:
    void Run();

    ClipboardSync& sync_;
    const uint64_t peerId_;
    const RefusalSink onRefused_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<ClipboardPayload> pending_;
    bool applying_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace velmor
