/*
 * Turns the receive side of the stream back into the sender's bytes. Read serves bytes from
 * plaintext_ first and, once it is drained, asks PumpOneRecord for another record. Each record is
 * read from the ByteSource as a 4-byte length prefix and a sealed body. Its plaintext is decrypted
 * straight into the caller's remaining space when it fits. Otherwise it goes into plaintext_ with
 * readOffset_ reset, to be handed out across later Reads. sealed_ and plaintext_ are reused from
 * record to record.
 */
#include "foundation/crypto/record_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/logger.h"
#include "foundation/crypto/length_prefix.h"
#include "foundation/peer_admission_scope.h"

namespace velmor::crypto {

bool RecordReader::Read(ByteSource& source, NoiseSession& session, std::span<uint8_t> out) {
    size_t delivered = 0;
    while (delivered < out.size()) {
        // Buffered plaintext always comes out before a new record is read, which keeps the bytes
        // in order.
        if (readOffset_ < plaintext_.size()) {
            const size_t taken = std::min(out.size() - delivered, plaintext_.size() - readOffset_);
            std::memcpy(out.data() + delivered, plaintext_.data() + readOffset_, taken);
            readOffset_ += taken;
            delivered += taken;
        } else if (auto direct = PumpOneRecord(source, session, out.subspan(delivered))) {
            delivered += *direct;
        } else {
            return false;
        }
    }
    return true;
}

std::optional<size_t> RecordReader::PumpOneRecord(ByteSource& source, NoiseSession& session,
                                                  std::span<uint8_t> wanted) {
    LengthPrefix header{};
    if (!source.ReadExact(header)) {
        // errno is captured at once, before logging can change it. A value of 0 is treated as the
        // peer closing cleanly.
        const int error = errno;
        // A peer that hangs up between records ends the connection normally.
        LogAboutPeer(
            error == 0 ? common::LogLevel::kInfo : common::LogLevel::kError,
            "[SECURE] PumpOneRecord: no record header - {} (errno {})",
            error == 0 ? "peer closed the connection" : std::generic_category().message(error),
            error);
        return std::nullopt;
    }
    const uint32_t length = DecodeLengthPrefix(header);
    // A length of 0 or above 32832 is refused before any body is read.
    if (!IsPlausibleRecordLength(length)) {
        LogAboutPeer(common::LogLevel::kError,
                     "[SECURE] Rejecting record with implausible length {}", length);
        return std::nullopt;
    }
    sealed_.resize(length);
    if (!source.ReadExact(sealed_)) {
        LogAboutPeer(common::LogLevel::kError, "[SECURE] PumpOneRecord: RawRecvAll failed for ct");
        return std::nullopt;
    }
    auto fail = [&](const common::Error& error) {
        LogAboutPeer(common::LogLevel::kError, "[SECURE] Record failed authentication (len={}): {}",
                     length, error.ToString());
        return std::nullopt;
    };
    const size_t tagSize = CipherState::kTagSize;
    // Example: a 1040-byte record holds 1024 plaintext bytes and goes straight into out when at
    // least 1024 bytes are still wanted. A record shorter than the tag takes the buffered path and
    // fails authentication there.
    if (length >= tagSize && length - tagSize <= wanted.size()) {
        auto opened = session.Decrypt(sealed_, wanted.first(length - tagSize));
        return opened ? std::optional<size_t>(length - tagSize) : fail(opened.error());
    }
    // Read pumps only once everything buffered has been handed out, so the new
    // plaintext replaces the buffer.
    readOffset_ = 0;
    auto opened = session.Decrypt(sealed_, plaintext_);
    // Returning 0 tells Read that nothing went directly into out, so its next pass serves
    // plaintext_ from offset 0.
    return opened ? std::optional<size_t>(0) : fail(opened.error());
}

}  // namespace velmor::crypto
