#pragma once

#include <mutex>

#include "platform/clipboard.h"

namespace velmor::platform {

// A clipboard that lives in the process: what a test copies is what the sync reads.
class MemoryClipboard final : public Clipboard {
  public:
    uint32_t ChangeCount() override;
    ClipboardContent Read(uint64_t maxImagePixelBytes) override;
    std::optional<uint32_t> WriteText(const std::string& utf8) override;
    std::optional<uint32_t> WriteImage(const ClipboardImage& image) override;
    std::optional<uint32_t> WriteFiles(const std::vector<std::string>& paths) override;
    std::optional<uint32_t> WriteLocalOnlyText(const std::string& utf8) override;

    // The whole content as last written, for tests to look at.
    ClipboardContent Snapshot();
    // How often the change count was looked at: a test waits on it for a poll.
    uint32_t ChangeCountLooks();

  private:
    std::optional<uint32_t> Replace(ClipboardContent content);

    std::mutex mutex_;
    uint32_t changeCount_ = 0;
    uint32_t changeCountLooks_ = 0;
    ClipboardContent content_;
};

}  // namespace velmor::platform
