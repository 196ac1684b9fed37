/*
 * Wraps a connected socket in an encrypted channel. Handshake creates a fresh NoiseSession and
 * runs its three messages over the socket, each behind a 4-byte length prefix and all under one
 * overall deadline. Only when the session reports established does the channel store the peer's
 * static key and fingerprint and set established. SendAll then cuts data into records of at most
 * 32768 plaintext bytes and encrypts and frames each one under sendMutex. RecvAll hands the socket
 * to the RecordReader, which opens records and buffers any surplus. Both refuse to work before
 * established is set.
 */
#include "foundation/crypto/secure_channel.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <vector>

#include "base/formatting.h"
#include "base/logger.h"
#include "foundation/crypto/length_prefix.h"
#include "foundation/crypto/noise_session.h"
#include "foundation/crypto/record_reader.h"
#include "foundation/crypto/static_key.h"
#include "foundation/peer_admission_scope.h"
#include "foundation/socket_io.h"
#include "platform/clock.h"

namespace velmor {
namespace {

using crypto::NoiseRole;
using crypto::NoiseSession;
using crypto::NoiseStatus;

// The whole handshake, however the peer spreads its bytes, ends this long after it
// began: a peer dripping a byte now and then cannot hold the connection for ever.
constexpr int64_t kHandshakeLimitNs = 15'000'000'000;
// The number of leading bytes of the peer's static key shown in the fingerprint: 8 bytes, printed
// as 16 hex characters.
constexpr size_t kFingerprintBytes = 8;

bool WriteHandshakeStep(int socket, NoiseSession& session, std::string_view label) {
    std::vector<uint8_t> message;
    // Handshake payloads are always empty here, so each message carries keys only.
    if (auto written = session.WriteHandshakeMessage({}, message); !written) {
        LogAboutPeer(common::LogLevel::kError, "[SECURE] {}: handshake write failed: {}", label,
                     written.error().ToString());
        return false;
    }
    LogAboutPeer(common::LogLevel::kInfo, "[SECURE] {}: handshake message out, {} bytes", label,
                 message.size());
    const crypto::LengthPrefix header =
        crypto::EncodeLengthPrefix(static_cast<uint32_t>(message.size()));
    return SocketSendAll(socket, header, message);
}

bool ReadHandshakeStep(int socket, int64_t deadlineNs, NoiseSession& session,
                       std::string_view label) {
    // deadlineNs is the one set for the whole handshake, so all reads draw on a single time
    // budget.
    DeadlineSocketByteSource source(socket, deadlineNs);
    crypto::LengthPrefix header{};
    if (!source.ReadExact(header)) {
        return false;
    }
    const uint32_t length = crypto::DecodeLengthPrefix(header);
    // Checked before allocating, so a peer cannot make this side allocate more than 32832 bytes
    // for a message.
    if (length > crypto::kMaxFrameLength) {
        return false;
    }
    std::vector<uint8_t> message(length);
    if (!source.ReadExact(message)) {
        return false;
    }
    LogAboutPeer(common::LogLevel::kInfo, "[SECURE] {}: handshake message in, {} bytes", label,
                 length);
    // Any payload the peer sends is read and dropped.
    std::vector<uint8_t> ignoredPayload;
    if (auto read = session.ReadHandshakeMessage(message, ignoredPayload); !read) {
        LogAboutPeer(common::LogLevel::kError, "[SECURE] {}: handshake read failed: {}", label,
                     read.error().ToString());
        return false;
    }
    return true;
}

// The initiator writes, reads, writes; the responder reads, writes, reads.
// `heardPeer` is set once a message from the peer was read.
bool RunHandshakeSteps(int socket, NoiseSession& session, bool initiator, std::string_view label,
                       std::atomic<bool>& heardPeer) {
    // Computed once, so all three steps share the 15-second budget.
    const int64_t deadlineNs = platform::SteadyNowNs() + kHandshakeLimitNs;
    for (int step = 0; step < 3; ++step) {
        // Step parity against the role picks the direction: the initiator writes at steps 0 and 2
        // and reads at 1, and the responder does the reverse. Example: for the responder at step
        // 1, (1 % 2 == 0) is false, which equals initiator (false), so it writes.
        const bool writes = (step % 2 == 0) == initiator;
        const bool ok = writes ? WriteHandshakeStep(socket, session, label)
                               : ReadHandshakeStep(socket, deadlineNs, session, label);
        if (!ok) {
            return false;
        }
        // Set after any successful read and never cleared here, so it stays true even when a later
        // step fails.
        heardPeer = heardPeer || !writes;
    }
    return true;
}

std::string Fingerprint(const crypto::PublicKey& key) {
    std::string text;
    for (size_t i = 0; i < kFingerprintBytes; ++i) {
        // Two lowercase hex digits per byte; byte 0x0a prints as "0a".
        text += fmt::format("{:02x}", key[i]);
    }
    return text;
}

}  // namespace

// Per-connection state. established and heardPeer are atomic so the query methods can read them
// while another thread runs the handshake.
struct SecureChannel::Impl {
    int socket = -1;
    std::unique_ptr<NoiseSession> session;
    std::atomic<bool> established{false};
    std::atomic<bool> heardPeer{false};
    std::string peerFingerprint;
    crypto::PublicKey peerStaticKey{};

    // Held for a whole SendAll, so concurrent senders never interleave records.
    std::mutex sendMutex;
    // A reused buffer for the sealed record; sharing it among senders is one reason sending holds
    // the mutex.
    std::vector<uint8_t> sealed;  // guarded by sendMutex

    // Used only by the one receiving thread.
    crypto::RecordReader reader;
};

SecureChannel::SecureChannel() : impl_(std::make_unique<Impl>()) {}

SecureChannel::~SecureChannel() = default;

bool SecureChannel::Handshake(int socket, bool initiator, std::string_view label) {
    return Handshake(socket, initiator, label, crypto::LocalStaticKey());
}

bool SecureChannel::Handshake(int socket, bool initiator, std::string_view label,
                              const crypto::KeyPair& staticKey) {
    // Any earlier session is replaced. Nothing here closes the socket.
    impl_->socket = socket;
    impl_->session = crypto::CreateNoiseSession();
    NoiseSession& session = *impl_->session;
    const bool completed =
        session.Initialize(initiator ? NoiseRole::kInitiator : NoiseRole::kResponder, staticKey)
            .has_value() &&
        RunHandshakeSteps(socket, session, initiator, label, impl_->heardPeer);
    // Status is checked as well as the step results, so the channel opens only when the session
    // itself reports established.
    if (!completed || session.Status() != NoiseStatus::kEstablished) {
        LogAboutPeer(common::LogLevel::kError,
                     "[SECURE] {}: handshake did not establish - dropping connection.", label);
        return false;
    }
    impl_->peerStaticKey = session.RemoteStaticKey();
    impl_->peerFingerprint = Fingerprint(impl_->peerStaticKey);
    // Set last, after the peer key and fingerprint are stored. Its default sequentially consistent
    // store means a thread that reads true also sees those values.
    impl_->established = true;
    LogAboutPeer(
        common::LogLevel::kInfo,
        "[SECURE] {}: encrypted session established (Noise XX, AES-256-GCM, peer {}\u2026)", label,
        impl_->peerFingerprint);
    return true;
}

bool SecureChannel::SendAll(const void* data, size_t size) {
    // The largest int64 value serves as no deadline.
    return SendAllBefore(data, size, std::numeric_limits<int64_t>::max());
}

bool SecureChannel::SendAllBefore(const void* data, size_t size, int64_t deadlineNs) {
    // An empty send succeeds even before the handshake.
    if (size == 0) {
        return true;
    }
    if (!impl_->established) {
        return false;
    }
    // Held across all chunks so one call's records stay contiguous on the socket and the shared
    // sealed buffer is not overwritten.
    std::lock_guard lock(impl_->sendMutex);
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t offset = 0; offset < size;) {
        // Example: 70000 bytes become records of 32768, 32768 and 4464 plaintext bytes, each
        // sealed 16 bytes longer.
        const size_t chunk = std::min(crypto::kMaxRecordPlaintext, size - offset);
        if (auto sealed = impl_->session->Encrypt({bytes + offset, chunk}, impl_->sealed);
            !sealed) {
            common::Logger::GetCoreLogger()->error("[SECURE] Encrypt failed: {}",
                                                   sealed.error().ToString());
            return false;
        }
        const crypto::LengthPrefix header =
            crypto::EncodeLengthPrefix(static_cast<uint32_t>(impl_->sealed.size()));
        // When a send fails partway, the earlier records of this call are already on the socket.
        if (!SocketSendAllBefore(impl_->socket, header, impl_->sealed, deadlineNs)) {
            return false;
        }
        offset += chunk;
    }
    return true;
}

bool SecureChannel::RecvAll(void* buffer, size_t size) {
    if (!impl_->established) {
        return false;
    }
    // The reader is not locked, so only one thread may receive at a time.
    SocketByteSource source(impl_->socket);
    return impl_->reader.Read(source, *impl_->session, {static_cast<uint8_t*>(buffer), size});
}

bool SecureChannel::IsEstablished() const {
    return impl_->established;
}

bool SecureChannel::PeerAnswered() const {
    return impl_->heardPeer;
}

std::string SecureChannel::PeerFingerprint() const {
    return impl_->peerFingerprint;
}

const crypto::PublicKey& SecureChannel::PeerStaticKey() const {
    return impl_->peerStaticKey;
}

}  // namespace velmor
