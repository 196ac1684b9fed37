#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>

#include "base/thread_annotations.h"
#include "platform/clipboard.h"

class QMimeData;
class QObject;

namespace velmor::platform {

// The desktop clipboard through QClipboard. QClipboard belongs to the interface thread:
// every call from another thread is posted there and waited for at most
// kInterfaceWaitMs, so a worker never hangs on a busy or blocked interface thread (one
// that is itself joining that worker at shutdown, say). Reads text, pictures (any
// format Qt decodes: PNG, TIFF, BMP...) and file locations (text/uri-list); writes text,
// a picture and file locations. The change counter follows QClipboard's change signal.
// While the interface thread does not answer (its X server held by another client, say),
// one write at most waits for it, holding its content: a newer write, from any thread,
// replaces it (the older reports failure at once), and a write that gives up frees its
// content at once.
// Make and destroy it on the interface thread, after the QGuiApplication exists.
class QtClipboard final : public Clipboard {
  public:
    static constexpr int kInterfaceWaitMs = 3000;

    QtClipboard();
    ~QtClipboard() override;

    uint32_t ChangeCount() override;
    ClipboardContent Read(uint64_t maxImagePixelBytes) override;
    std::optional<uint32_t> WriteText(const std::string& utf8) override;
    std::optional<uint32_t> WriteImage(const ClipboardImage& image) override;
    std::optional<uint32_t> WriteFiles(const std::vector<std::string>& paths) override;
    std::optional<uint32_t> WriteLocalOnlyText(const std::string& utf8) override;
    // Makes the primary selection (what a middle click or, in xterm, Shift+Insert pastes)
    // hold the clipboard's text; false when the clipboard holds no text, holds the
    // application's local text, or did not answer in time.
    bool CopyTextToSelection();

  private:
    struct WaitingWrite;
    // Hands `make` (which builds the new content and holds what it is built from) to the
    // interface thread; the change count the write produced, or nothing.
    std::optional<uint32_t> Replace(std::function<QMimeData*()> make) EXCLUDES(writeMutex_);
    // A newer write came: the one that waits, if any, fails and frees its content.
    void DropWaitingWrite() REQUIRES(writeMutex_);
    // On the interface thread: carries out the write that waits, if any.
    void TakeWaitingWrite() EXCLUDES(writeMutex_);

    // Lives on the interface thread; posted calls run in its context.
    std::unique_ptr<QObject> context_;
    std::atomic<uint32_t> changeCount_{0};
    Mutex writeMutex_;
    std::condition_variable writeEnded_;
    // The one write that waits for the interface thread.
    std::shared_ptr<WaitingWrite> waiting_ GUARDED_BY(writeMutex_);
    // A call of TakeWaitingWrite is queued on the interface thread: one is enough.
    bool takePosted_ GUARDED_BY(writeMutex_) = false;
};

}  // namespace velmor::platform
