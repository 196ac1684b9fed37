// The encrypted channel's throughput beside the cipher alone, in one run: a 1 MiB
// message sent through SecureChannel::SendAll and received through RecvAll over a
// socketpair, against OpenSSL AES-256-GCM sealing and opening the same bytes in
// 32768-byte chunks with nothing else around it. Also the time of one whole handshake.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <semaphore>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "foundation/crypto/length_prefix.h"
#include "foundation/crypto/secure_channel.h"

namespace {

// ConnectedChannels joins the two ends of a socketpair by running both handshakes at once, one on
// a helper thread. The send benchmark pairs each SendAll with a semaphore release from a reader
// thread, so one iteration spans a full send and a full receive. The cipher benchmark seals and at
// once opens each chunk in the same loop.
constexpr size_t kMessageSize = 1 << 20;
// With the 32768-byte records named above, one 1 MiB message makes 32 chunks per iteration of the
// cipher benchmark.
constexpr size_t kChunkSize = velmor::crypto::kMaxRecordPlaintext;
constexpr size_t kTagSize = 16;

std::vector<uint8_t> Message() {
    std::vector<uint8_t> bytes(kMessageSize);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The product is truncated to a byte, so the pattern repeats every 256 bytes; for example,
        // i = 2 gives 262, stored as 6.
        bytes[i] = static_cast<uint8_t>(i * 131);
    }
    return bytes;
}

// The handshake logs at info; a shut-down logger keeps the figures readable.
void QuietLogs() {
    velmor::common::Logger::Shutdown();
}

struct ConnectedChannels {
    int ends[2] = {-1, -1};
    velmor::SecureChannel sender;
    velmor::SecureChannel receiver;

    bool Open() {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
            return false;
        }
        bool receiverOk = false;
        // Each side's handshake waits on the other's messages, so the responder must run on its
        // own thread while this thread initiates. The join comes before receiverOk is read.
        std::thread responder([&] { receiverOk = receiver.Handshake(ends[1], false, "BENCH"); });
        const bool senderOk = sender.Handshake(ends[0], true, "BENCH");
        responder.join();
        return senderOk && receiverOk;
    }
    ~ConnectedChannels() {
        for (int end : ends) {
            if (end >= 0) {
                close(end);
            }
        }
    }
};

void BM_HandshakeOverSocketpair(benchmark::State& state) {
    QuietLogs();
    for (auto _ : state) {
        // Each iteration builds a fresh socketpair, spawns a thread and runs both handshakes, so
        // the measured time includes all three; the destructor closes both ends.
        ConnectedChannels channels;
        if (!channels.Open()) {
            state.SkipWithError("handshake failed");
            return;
        }
    }
}
BENCHMARK(BM_HandshakeOverSocketpair)->Unit(benchmark::kMicrosecond);

void BM_ChannelSendThenReceive1MiB(benchmark::State& state) {
    QuietLogs();
    ConnectedChannels channels;
    if (!channels.Open()) {
        state.SkipWithError("handshake failed");
        return;
    }
    // The sender waits for this before its next send, so a send can never run ahead of the reads.
    std::binary_semaphore received(0);
    std::thread receiver([&] {
        std::vector<uint8_t> buffer(kMessageSize);
        // Loops until RecvAll fails, which the shutdown after the timed loop brings about.
        while (channels.receiver.RecvAll(buffer.data(), buffer.size())) {
            received.release();
        }
    });
    const std::vector<uint8_t> message = Message();
    for (auto _ : state) {
        if (!channels.sender.SendAll(message.data(), message.size())) {
            state.SkipWithError("send failed");
            break;
        }
        received.acquire();
    }
    // Shutting the sender's end gives the receiver end of stream, so its RecvAll fails and join
    // can return.
    shutdown(channels.ends[0], SHUT_RDWR);
    receiver.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessageSize));
}
// Real time, because the work is split between this thread and the receiver thread.
BENCHMARK(BM_ChannelSendThenReceive1MiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The peer: the cipher on its own, one context per direction with the key set once,
// only the nonce changing per chunk.
void BM_RawAesGcmSealThenOpen1MiB(benchmark::State& state) {
    const std::array<uint8_t, 32> key{7};
    EVP_CIPHER_CTX* sealer = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* opener = EVP_CIPHER_CTX_new();
    // Cipher and key are set once with no nonce; each chunk's init below passes only the nonce.
    EVP_EncryptInit_ex(sealer, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
    EVP_DecryptInit_ex(opener, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
    const std::vector<uint8_t> message = Message();
    std::vector<uint8_t> sealed(kChunkSize + kTagSize), opened(kMessageSize);
    uint64_t counter = 0;
    bool ok = true;
    for (auto _ : state) {
        for (size_t offset = 0; offset < kMessageSize; offset += kChunkSize, ++counter) {
            // The first 4 nonce bytes stay zero and the last 8 hold the counter, most significant
            // byte first; counter 1 gives a final byte of 1. The counter carries on across
            // iterations, so no nonce repeats within a run.
            std::array<uint8_t, 12> nonce{};
            for (int i = 0; i < 8; ++i) {
                nonce[4 + i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
            }
            int written = 0;
            // Failures are folded into ok and the loop keeps going; one error is reported after
            // the loop.
            ok &= EVP_EncryptInit_ex(sealer, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
                  EVP_EncryptUpdate(sealer, sealed.data(), &written, message.data() + offset,
                                    static_cast<int>(kChunkSize)) == 1 &&
                  EVP_EncryptFinal_ex(sealer, sealed.data() + written, &written) == 1 &&
                  EVP_CIPHER_CTX_ctrl(sealer, EVP_CTRL_GCM_GET_TAG, kTagSize,
                                      sealed.data() + kChunkSize) == 1;
            // The tag must be set before DecryptFinal, which checks it and fails on a mismatch.
            ok &= EVP_DecryptInit_ex(opener, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
                  EVP_DecryptUpdate(opener, opened.data() + offset, &written, sealed.data(),
                                    static_cast<int>(kChunkSize)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(opener, EVP_CTRL_GCM_SET_TAG, kTagSize,
                                      sealed.data() + kChunkSize) == 1 &&
                  EVP_DecryptFinal_ex(opener, opened.data() + offset + kChunkSize, &written) == 1;
        }
        benchmark::DoNotOptimize(opened.data());
    }
    // The contexts are freed on every path before any error is reported.
    EVP_CIPHER_CTX_free(sealer);
    EVP_CIPHER_CTX_free(opener);
    if (!ok) {
        state.SkipWithError("AES-GCM failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMessageSize));
}
BENCHMARK(BM_RawAesGcmSealThenOpen1MiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
