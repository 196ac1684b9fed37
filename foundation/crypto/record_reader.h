#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "foundation/byte_source.h"
#include "foundation/crypto/noise_session.h"

namespace velmor::crypto {

// Turns a stream of transport records back into the sender's bytes. Records carry no
// message boundaries: each one is opened whole, and whatever the caller does not take
// yet stays buffered for the next Read.
class RecordReader {
  public:
    // Fills all of `out` with plaintext, opening records from `source` with the
    // session's receive cipher as needed. False, after a log line, when the stream ends
    // or fails, a record has an implausible length or fails authentication; bytes
    // already delivered stay in `out`, the rest of it holds nothing unauthenticated.
    bool Read(ByteSource& source, NoiseSession& session, std::span<uint8_t> out);

  private:
    // Reads and opens one record: straight into `wanted` when its plaintext fits there
    // (saving a copy on large reads), else into the buffer. Returns how many bytes went
    // into `wanted`, or nothing on failure.
    std::optional<size_t> PumpOneRecord(ByteSource& source, NoiseSession& session,
                                        std::span<uint8_t> wanted);

    std::vector<uint8_t> plaintext_;
    size_t readOffset_ = 0;
    std::vector<uint8_t> sealed_;
};

}  // namespace velmor::crypto
