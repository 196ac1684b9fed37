#pragma once

#include <atomic>
#include <memory>

#include "platform/clipboard.h"

class QObject;

namespace velmor::platform {

// The desktop clipboard through QClipboard. QClipboard belongs to the interface thread:
// every call from another thread is posted there and waited for at most
// kInterfaceWaitMs, so a worker never hangs on a busy or blocked interface thread (one
// that is itself joining that worker at shutdown, say). Reads text, pictures (any
// format Qt decodes: PNG, TIFF, BMP...) and file locations (text/uri-list); writes text,
// a picture and file locations. The change counter follows QClipboard's change signal.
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

  private:
    // Lives on the interface thread; posted calls run in its context.
    std::unique_ptr<QObject> context_;
    std::atomic<uint32_t> changeCount_{0};
};

}  // namespace velmor::platform
