#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "clipboard/clipboard_exchange.h"
#include "clipboard/clipboard_payload.h"

namespace velmor {

// Applies the payloads one peer sends, through the session's exchange, on a thread of its
// own, so the peer's reader never waits for the clipboard. It holds one payload at most:
// one that arrives while another waits replaces it, since only the newest clipboard
// matters. Finish (or destruction) applies what still waits and joins the thread: a copy
// the peer sent before the session ended still arrives, and nothing outlives the session
// that made the worker.
class ClipboardApplyWorker {
  public:
    // Hears, on the worker's thread, of files the peer sent that were refused.
    using RefusalSink = std::function<void(const FilesRefusal&)>;

    explicit ClipboardApplyWorker(ClipboardExchange& exchange, RefusalSink onRefused = nullptr);
    ~ClipboardApplyWorker();
    ClipboardApplyWorker(const ClipboardApplyWorker&) = delete;
    ClipboardApplyWorker& operator=(const ClipboardApplyWorker&) = delete;

    void Submit(ClipboardPayload payload);
    // Waits until nothing is pending or applying, at most `timeoutMs`; true when idle.
    bool WaitIdle(int timeoutMs);
    // Applies what waits, then stops; later payloads are dropped. Idempotent.
    void Finish();

  private:
    void Run();

    ClipboardExchange& exchange_;
    const RefusalSink onRefused_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<ClipboardPayload> pending_;
    bool applying_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace velmor
