#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clipboard.h"
#include "tests/support/hang_limit.h"

namespace velmor::test {

// A desktop clipboard that takes nothing while stalled, as one whose X server stopped
// answering: every write waits until Resume. What it took last is kept as text.
class StallingClipboard final : public platform::Clipboard {
  public:
    void Resume() {
        {
            std::lock_guard lock(mutex_);
            stalled_ = false;
        }
        changed_.notify_all();
    }
    // Waits (bounded) until a write waits on the stall.
    bool WaitForStalledWrite() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHangLimit, [this] { return waiting_ > 0; });
    }
    // The writes taken so far and the text of the last.
    size_t Writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    std::string Text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

    uint32_t ChangeCount() override {
        std::lock_guard lock(mutex_);
        return static_cast<uint32_t>(writes_);
    }
    platform::ClipboardContent Read(uint64_t) override {
        std::lock_guard lock(mutex_);
        platform::ClipboardContent content;
        content.text = text_;
        return content;
    }
    std::optional<uint32_t> WriteText(const std::string& utf8) override { return Write(utf8); }
    std::optional<uint32_t> WriteImage(const platform::ClipboardImage&) override {
        return Write("");
    }
    std::optional<uint32_t> WriteFiles(const std::vector<std::string>&) override {
        return Write("");
    }
    std::optional<uint32_t> WriteLocalOnlyText(const std::string& utf8) override {
        return Write(utf8);
    }

  private:
    std::optional<uint32_t> Write(const std::string& text) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        // Bounded only so that a test that never resumes ends.
        changed_.wait_for(lock, kHangLimit * 2, [this] { return !stalled_; });
        --waiting_;
        text_ = text;
        return static_cast<uint32_t>(++writes_);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stalled_ = true;
    int waiting_ = 0;
    size_t writes_ = 0;
    std::string text_;
};

}  // namespace velmor::test
