// Feeds arbitrary bytes to the channel's record reader as the stream a socket would
// deliver, read back in pieces of a size the input picks.
//
// Input: mode, piece, flip (2 bytes), then the body.
// - mode bit 0 clear: the body is the raw stream.
// - mode bit 0 set: the body is plaintext, sealed by the genuine peer into records of
//   (piece + 1) * 64 bytes, after one empty record when mode bit 2 is set. With mode
//   bit 1 set, one bit of the sealed stream (bit mode >> 5, at the flip offset) is
//   flipped. An untouched stream must read back exactly; a flipped one must fail.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/logger.h"
#include "foundation/byte_source.h"
#include "foundation/crypto/length_prefix.h"
#include "foundation/crypto/noise_session.h"
#include "foundation/crypto/record_reader.h"
#include "foundation/crypto/static_key.h"

namespace {

using velmor::crypto::NoiseRole;
using velmor::crypto::NoiseSession;
using Bytes = std::vector<uint8_t>;

constexpr size_t kControlBytes = 4;

struct EstablishedPair {
    NoiseSession sender;
    NoiseSession receiver;
};

// One handshake for the whole run; each input works on copies, so every stream starts
// at record 0.
const EstablishedPair& Established() {
    static const EstablishedPair pair = [] {
        EstablishedPair p;
        const auto& key = velmor::crypto::LocalStaticKey();
        (void)p.sender.Initialize(NoiseRole::kInitiator, key);
        (void)p.receiver.Initialize(NoiseRole::kResponder, key);
        Bytes message, payload;
        (void)p.sender.WriteHandshakeMessage({}, message);
        (void)p.receiver.ReadHandshakeMessage(message, payload);
        (void)p.receiver.WriteHandshakeMessage({}, message);
        (void)p.sender.ReadHandshakeMessage(message, payload);
        (void)p.sender.WriteHandshakeMessage({}, message);
        (void)p.receiver.ReadHandshakeMessage(message, payload);
        return p;
    }();
    return pair;
}

void AppendRecord(NoiseSession& sender, std::span<const uint8_t> plaintext, Bytes& stream) {
    Bytes sealed;
    if (!sender.Encrypt(plaintext, sealed)) {
        __builtin_trap();
    }
    const auto prefix = velmor::crypto::EncodeLengthPrefix(static_cast<uint32_t>(sealed.size()));
    stream.insert(stream.end(), prefix.begin(), prefix.end());
    stream.insert(stream.end(), sealed.begin(), sealed.end());
}

Bytes SealedStream(std::span<const uint8_t> plaintext, size_t recordSize, bool leadingEmpty) {
    NoiseSession sender = Established().sender;
    Bytes stream;
    if (leadingEmpty) {
        AppendRecord(sender, {}, stream);
    }
    for (size_t offset = 0; offset < plaintext.size(); offset += recordSize) {
        AppendRecord(sender,
                     plaintext.subspan(offset, std::min(recordSize, plaintext.size() - offset)),
                     stream);
    }
    return stream;
}

// Reads `total` bytes in pieces; true when all arrived. Without a total it reads until
// the reader gives up.
bool ReadBack(const Bytes& stream, size_t piece, size_t total, Bytes& out) {
    NoiseSession receiver = Established().receiver;
    velmor::MemoryByteSource source(stream);
    velmor::crypto::RecordReader reader;
    Bytes buffer(piece);
    while (out.size() < total) {
        buffer.resize(std::min(piece, total - out.size()));
        if (!reader.Read(source, receiver, buffer)) {
            return false;
        }
        out.insert(out.end(), buffer.begin(), buffer.end());
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every rejected record logs; a shut-down logger drops the lines instead of
    // writing files.
    velmor::common::Logger::Shutdown();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kControlBytes) {
        return 0;
    }
    const uint8_t mode = data[0];
    const size_t piece = data[1] % 97 + 1;
    const size_t flipOffset = data[2] | static_cast<size_t>(data[3]) << 8;
    const std::span<const uint8_t> body(data + kControlBytes, size - kControlBytes);
    Bytes out;
    if ((mode & 1) == 0) {
        const Bytes stream(body.begin(), body.end());
        (void)ReadBack(stream, piece, SIZE_MAX, out);
        return 0;
    }
    const size_t recordSize =
        std::min<size_t>((data[1] + 1) * 64, velmor::crypto::kMaxRecordPlaintext);
    Bytes stream = SealedStream(body, recordSize, (mode & 4) != 0);
    const bool flipped = (mode & 2) != 0 && !stream.empty();
    if (flipped) {
        stream[flipOffset % stream.size()] ^= static_cast<uint8_t>(1u << (mode >> 5));
    }
    const bool complete = ReadBack(stream, piece, body.size(), out);
    if (!flipped && (!complete || !std::equal(out.begin(), out.end(), body.begin(), body.end()))) {
        __builtin_trap();  // a genuine stream must come back exactly
    }
    if (flipped && complete && !body.empty()) {
        __builtin_trap();  // one changed bit must never pass unnoticed
    }
    return 0;
}
