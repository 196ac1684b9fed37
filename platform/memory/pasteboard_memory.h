#pragma once

#include <mutex>

#include "platform/pasteboard.h"

namespace velmor::platform {

// A pasteboard that lives in the process: what a test copies is what the sync reads.
class MemoryPasteboard final : public Pasteboard {
  public:
    uint32_t ChangeCount() override;
    PasteboardContent Read(uint64_t maxImagePixelBytes) override;
    bool WriteText(const std::string& utf8) override;
    bool WriteImage(const PasteboardImage& image) override;
    bool WriteFiles(const std::vector<std::string>& paths) override;
    bool WriteLocalOnlyText(const std::string& utf8) override;

    // The whole content as last written, for tests to look at.
    PasteboardContent Snapshot();

  private:
    bool Replace(PasteboardContent content);

    std::mutex mutex_;
    uint32_t changeCount_ = 0;
    PasteboardContent content_;
};

}  // namespace velmor::platform
