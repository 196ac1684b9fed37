#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor::platform {

// A picture on the clipboard: `width` × `height` pixels, rows top to bottom, each pixel
// blue, green, red and alpha.
struct ClipboardImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgra;
};

// What one read of the clipboard found. Files come first: a clipboard with file
// locations leaves the picture and the text unread.
struct ClipboardContent {
    // The application wrote this content for local use only (its copied access code):
    // nothing else of it is read, and it never leaves this machine.
    bool localOnly = false;
    // Absolute paths of the copied files and folders, in clipboard order.
    std::vector<std::string> filePaths;
    std::optional<ClipboardImage> image;
    // A picture too large for the read's limit: its size, nothing decoded.
    uint32_t oversizedWidth = 0;
    uint32_t oversizedHeight = 0;
    // UTF-8.
    std::optional<std::string> text;
};

// The desktop's clipboard as the clipboard sync sees it. Callable from any thread; each
// call returns within a bounded time even while the interface thread is busy (a call
// that cannot be served in time reports nothing read, or a failed write).
class Clipboard {
  public:
    virtual ~Clipboard() = default;

    // Grows by at least one with every change of the content, by anyone.
    virtual uint32_t ChangeCount() = 0;
    // Reads the content. A picture whose pixels (width × 4 × height) pass
    // `maxImagePixelBytes` is reported by its size only.
    virtual ClipboardContent Read(uint64_t maxImagePixelBytes) = 0;
    // Each write replaces the whole content and returns the change count the write
    // itself produced (a change by someone else right after it counts higher), or
    // nothing when the clipboard did not take it.
    virtual std::optional<uint32_t> WriteText(const std::string& utf8) = 0;
    virtual std::optional<uint32_t> WriteImage(const ClipboardImage& image) = 0;
    virtual std::optional<uint32_t> WriteFiles(const std::vector<std::string>& paths) = 0;
    // Text the application puts there for the local user alone: marked, so the
    // clipboard sync never sends it to a peer.
    virtual std::optional<uint32_t> WriteLocalOnlyText(const std::string& utf8) = 0;
};

}  // namespace velmor::platform
