#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "protocol/session_stream_reader.h"

namespace velmor::test {

// A session stream held in memory: messages are appended whole, and the reader side
// hands out exactly the bytes asked for, failing once the stream runs dry.
class ByteStream {
  public:
    template <typename Bytes>
    ByteStream& Append(const Bytes& message) {
        bytes_.insert(bytes_.end(), std::begin(message), std::end(message));
        return *this;
    }

    ReadExactly Reader() {
        return [this](std::span<uint8_t> out) {
            if (out.size() > bytes_.size() - consumed_) {
                consumed_ = bytes_.size();
                return false;
            }
            std::memcpy(out.data(), bytes_.data() + consumed_, out.size());
            consumed_ += out.size();
            return true;
        };
    }

    size_t consumed() const { return consumed_; }
    size_t size() const { return bytes_.size(); }

  private:
    std::vector<uint8_t> bytes_;
    size_t consumed_ = 0;
};

}  // namespace velmor::test
