/*
 * Keeps one PasteboardContent under a mutex. Each Write builds fresh content of one kind, and
 * Replace swaps it in and returns the increased change count. Read applies a priority: local-only
 * content reports only its flag, file paths win over image and text, and an image above the byte
 * limit is reported by its size instead of its pixels.
 */
#include "platform/memory/pasteboard_memory.h"

#include <utility>

namespace velmor::platform {

uint32_t MemoryPasteboard::ChangeCount() {
    std::lock_guard lock(mutex_);
    return changeCount_;
}

PasteboardContent MemoryPasteboard::Read(uint64_t maxImagePixelBytes) {
    std::lock_guard lock(mutex_);
    PasteboardContent out;
    out.localOnly = content_.localOnly;
    if (out.localOnly) {
        return out;
    }
    out.filePaths = content_.filePaths;
    if (!out.filePaths.empty()) {
        return out;
    }
    if (content_.image) {
        // The size is computed in 64 bits at 4 bytes per pixel, so a 40000 x 40000 image (6.4e9
        // bytes) does not overflow before the limit check.
        const uint64_t pixelBytes =
            uint64_t{content_.image->width} * 4 * uint64_t{content_.image->height};
        if (pixelBytes > maxImagePixelBytes) {
            out.oversizedWidth = content_.image->width;
            out.oversizedHeight = content_.image->height;
        } else {
            out.image = content_.image;
        }
    }
    // Text is copied alongside an image or an oversize report; each Write sets one kind, so this
    // is empty for image writes.
    out.text = content_.text;
    return out;
}

std::optional<uint32_t> MemoryPasteboard::WriteText(const std::string& utf8) {
    PasteboardContent content;
    content.text = utf8;
    return Replace(std::move(content));
}

std::optional<uint32_t> MemoryPasteboard::WriteImage(const PasteboardImage& image) {
    PasteboardContent content;
    content.image = image;
    return Replace(std::move(content));
}

std::optional<uint32_t> MemoryPasteboard::WriteFiles(const std::vector<std::string>& paths) {
    PasteboardContent content;
    content.filePaths = paths;
    return Replace(std::move(content));
}

std::optional<uint32_t> MemoryPasteboard::WriteLocalOnlyText(const std::string& utf8) {
    PasteboardContent content;
    content.text = utf8;
    content.localOnly = true;
    return Replace(std::move(content));
}

PasteboardContent MemoryPasteboard::Snapshot() {
    std::lock_guard lock(mutex_);
    return content_;
}

// Swapping the content and increasing the count under one lock means a reader never sees new
// content with the old count. The first write returns 1, since the count starts at 0.
std::optional<uint32_t> MemoryPasteboard::Replace(PasteboardContent content) {
    std::lock_guard lock(mutex_);
    content_ = std::move(content);
    return ++changeCount_;
}

}  // namespace velmor::platform
