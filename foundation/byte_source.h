#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace velmor {

// A byte stream read in exact amounts, so a reader of length-prefixed frames never has
// to care where the bytes come from.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Fills all of `out`, or returns false with errno telling why: 0 when the stream
    // ended (the peer closed), otherwise the failure, a receive time-out included.
    virtual bool ReadExact(std::span<uint8_t> out) = 0;
};

// A stream over bytes already in memory, which ends with them.
class MemoryByteSource final : public ByteSource {
  public:
    explicit MemoryByteSource(std::span<const uint8_t> bytes) : rest_(bytes) {}

    bool ReadExact(std::span<uint8_t> out) override {
        if (out.size() > rest_.size()) {
            rest_ = {};
            errno = 0;
            return false;
        }
        if (!out.empty()) {
            std::memcpy(out.data(), rest_.data(), out.size());
        }
        rest_ = rest_.subspan(out.size());
        return true;
    }

  private:
    std::span<const uint8_t> rest_;
};

}  // namespace velmor
