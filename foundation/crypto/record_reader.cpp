#include "foundation/crypto/record_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "foundation/crypto/length_prefix.h"
#include "foundation/logger.h"

namespace velmor::crypto {

bool RecordReader::Read(ByteSource& source, NoiseSession& session, std::span<uint8_t> out) {
    size_t delivered = 0;
    while (delivered < out.size()) {
        if (readOffset_ < plaintext_.size()) {
            const size_t taken = std::min(out.size() - delivered, plaintext_.size() - readOffset_);
            std::memcpy(out.data() + delivered, plaintext_.data() + readOffset_, taken);
            readOffset_ += taken;
            delivered += taken;
        } else if (!PumpOneRecord(source, session)) {
            return false;
        }
    }
    return true;
}

bool RecordReader::PumpOneRecord(ByteSource& source, NoiseSession& session) {
    auto logger = common::Logger::GetCoreLogger();
    LengthPrefix header{};
    if (!source.ReadExact(header)) {
        const int error = errno;
        logger->error(
            "[SECURE] PumpOneRecord: no record header - {} (errno {})",
            error == 0 ? "peer closed the connection" : std::generic_category().message(error),
            error);
        return false;
    }
    const uint32_t length = DecodeLengthPrefix(header);
    if (!IsPlausibleRecordLength(length)) {
        logger->error("[SECURE] Rejecting record with implausible length {}", length);
        return false;
    }
    sealed_.resize(length);
    if (!source.ReadExact(sealed_)) {
        logger->error("[SECURE] PumpOneRecord: RawRecvAll failed for ct");
        return false;
    }
    // Read pumps only once everything buffered has been handed out, so the new
    // plaintext replaces the buffer.
    readOffset_ = 0;
    if (auto opened = session.Decrypt(sealed_, plaintext_); !opened) {
        logger->error("[SECURE] Record failed authentication (len={}): {}", length,
                      opened.error().ToString());
        return false;
    }
    return true;
}

}  // namespace velmor::crypto
