/*
 * Keeps one ClipboardContent under a mutex. Each Write builds fresh content of a single kind, and
 * Replace swaps it in, bumps changeCount_ and returns the new count. Read filters in priority
 * order: local-only content yields only its flag, file paths hide the rest, and an image over the
 * byte budget comes back only as its size. ChangeCount also counts its own calls, for tests
 * waiting on a poll.
 */
#include "platform/memory/clipboard_memory.h"

#include <utility>

namespace velmor::platform {

uint32_t MemoryClipboard::ChangeCount() {
    std::lock_guard lock(mutex_);
    ++changeCountLooks_;
    return changeCount_;
}

uint32_t MemoryClipboard::ChangeCountLooks() {
    std::lock_guard lock(mutex_);
    return changeCountLooks_;
}

ClipboardContent MemoryClipboard::Read(uint64_t maxImagePixelBytes) {
    std::lock_guard lock(mutex_);
    ClipboardContent out;
    out.localOnly = content_.localOnly;
    if (out.localOnly) {
        return out;
    }
    out.filePaths = content_.filePaths;
    if (!out.filePaths.empty()) {
        return out;
    }
    if (content_.image) {
        // 64-bit math avoids overflow: 1920x1080 gives 8,294,400 bytes, so a budget of 8,000,000
        // returns only the width and height.
        const uint64_t pixelBytes =
            uint64_t{content_.image->width} * 4 * uint64_t{content_.image->height};
        if (pixelBytes > maxImagePixelBytes) {
            out.oversizedWidth = content_.image->width;
            out.oversizedHeight = content_.image->height;
        } else {
            out.image = content_.image;
        }
    }
    out.text = content_.text;
    return out;
}

std::optional<uint32_t> MemoryClipboard::WriteText(const std::string& utf8) {
    ClipboardContent content;
    content.text = utf8;
    return Replace(std::move(content));
}

std::optional<uint32_t> MemoryClipboard::WriteImage(const ClipboardImage& image) {
    ClipboardContent content;
    content.image = image;
    return Replace(std::move(content));
}

std::optional<uint32_t> MemoryClipboard::WriteFiles(const std::vector<std::string>& paths) {
    ClipboardContent content;
    content.filePaths = paths;
    return Replace(std::move(content));
}

std::optional<uint32_t> MemoryClipboard::WriteLocalOnlyText(const std::string& utf8) {
    ClipboardContent content;
    content.text = utf8;
    content.localOnly = true;
    return Replace(std::move(content));
}

ClipboardContent MemoryClipboard::Snapshot() {
    std::lock_guard lock(mutex_);
    return content_;
}

std::optional<uint32_t> MemoryClipboard::Replace(ClipboardContent content) {
    std::lock_guard lock(mutex_);
    content_ = std::move(content);
    // The count starts at 0, so the first write returns 1.
    return ++changeCount_;
}

}  // namespace velmor::platform
