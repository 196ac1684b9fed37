#pragma once

#include <mutex>

#include "platform/pasteboard.h"

namespace velmor::platform {

// A pasteboard that lives in the process: what a test copies is what the sync reads.
class MemoryPasteboard final : public Pasteboard {
  public:
    uint32_t ChangeCount() override;
    PasteboardContent Read(uint64_t maxImagePixelBytes) override;
    std::optional<uint32_t> WriteText(const std::string& utf8) override;
    std::optional<uint32_t> WriteImage(const PasteboardImage& image) override;
    std::optional<uint32_t> WriteFiles(const std::vector<std::string>& paths) override;
    std::optional<uint32_t> WriteLocalOnlyText(const std::string& utf8) override;

    // The whole content as last written, for tests to look at.
    PasteboardContent Snapshot();

  private:
    std::optional<uint32_t> Replace(PasteboardContent content);

    std::mutex mutex_;
    uint32_t changeCount_ = 0;
    PasteboardContent content_;
};

}  // namespace velmor::platform
