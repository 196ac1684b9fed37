// Feeds arbitrary bytes to the handshake message reader at each of the three points
// where a session reads one: the responder's message 1, the initiator's message 2 and
// the responder's message 3. The first input byte picks the point; the rest is the
// message, keys then payload.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/logger.h"
#include "foundation/crypto/noise_session.h"
#include "foundation/crypto/static_key.h"

namespace {

using velmor::crypto::NoiseRole;
using velmor::crypto::NoiseSession;
using velmor::crypto::NoiseStatus;

constexpr int kReadingPoints = 3;

// Brings `reader` to the point where it reads handshake message `number`, with `peer`
// writing the genuine messages before it.
void BringToMessage(int number, NoiseSession& reader, NoiseSession& peer) {
    const bool readerInitiates = number == 2;
    const auto& key = velmor::crypto::LocalStaticKey();
    (void)reader.Initialize(readerInitiates ? NoiseRole::kInitiator : NoiseRole::kResponder, key);
    (void)peer.Initialize(readerInitiates ? NoiseRole::kResponder : NoiseRole::kInitiator, key);
    NoiseSession& initiator = readerInitiates ? reader : peer;
    NoiseSession& responder = readerInitiates ? peer : reader;
    std::vector<uint8_t> message, payload;
    if (number >= 2) {
        (void)initiator.WriteHandshakeMessage({}, message);
        (void)responder.ReadHandshakeMessage(message, payload);
    }
    if (number == 3) {
        (void)responder.WriteHandshakeMessage({}, message);
        (void)initiator.ReadHandshakeMessage(message, payload);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every iteration logs; a shut-down logger drops the lines instead of writing files.
    velmor::common::Logger::Shutdown();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const int number = data[0] % kReadingPoints + 1;
    const std::span<const uint8_t> message(data + 1, size - 1);
    NoiseSession reader, peer;
    BringToMessage(number, reader, peer);

    std::vector<uint8_t> payload;
    const auto read = reader.ReadHandshakeMessage(message, payload);
    if (read.has_value() != (reader.Status() != NoiseStatus::kFailed)) {
        __builtin_trap();  // a refused message must fail the session, an accepted one not
    }
    if (read && payload.size() > message.size()) {
        __builtin_trap();
    }
    if (read && number == 1) {
        std::vector<uint8_t> reply;
        if (!reader.WriteHandshakeMessage({}, reply)) {
            __builtin_trap();
        }
    }
    return 0;
}
