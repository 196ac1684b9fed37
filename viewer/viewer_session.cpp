/*
 * Holds one viewer session's socket and the SessionConnection attached to it, handing out shared
 * copies under connectionMutex_ so that a sender or the reader keeps the connection alive while it
 * uses it. Ordinary sends are refused until the session is authorised, while SendOpening carries
 * the handshake regardless. Close shuts only the read side and sets shutDown_, after which
 * LiveConnection yields null; CloseSocket then flushes and stops the connection, drops it and
 * closes the descriptor exactly once. The peer's name and organisation sit under their own mutex.
 */
#include "viewer/viewer_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace velmor {

ViewerSession::ViewerSession() = default;
ViewerSession::~ViewerSession() = default;

void ViewerSession::Attach(std::unique_ptr<SecureChannel> channel) {
    // Built outside the lock and swapped in, replacing any earlier connection.
    auto connection =
        std::make_shared<SessionConnection>(socket.load(), std::move(channel), "CLIENT");
    std::lock_guard lock(connectionMutex_);
    connection_ = std::move(connection);
}

std::shared_ptr<SessionConnection> ViewerSession::LiveConnection() const {
    std::lock_guard lock(connectionMutex_);
    // After Close, new callers get null even though connection_ survives until CloseSocket.
    return shutDown_.load() ? nullptr : connection_;
}

bool ViewerSession::SendBytes(const void* data, size_t size) {
    if (size == 0 || !authorised.load())
        return false;
    const auto connection = LiveConnection();
    return connection && connection->Sender().Send({static_cast<const uint8_t*>(data), size});
}

bool ViewerSession::SendBytesAndWait(const void* data, size_t size) {
    if (size == 0 || !authorised.load())
        return false;
    const auto connection = LiveConnection();
    return connection &&
           connection->Sender().SendAndWait({static_cast<const uint8_t*>(data), size});
}

bool ViewerSession::Flush(std::chrono::steady_clock::time_point deadline) const {
    const auto connection = LiveConnection();
    return connection && connection->Sender().Flush(deadline);
}

// Zero when there is no live connection, so callers see no room to send.
size_t ViewerSession::SendRoom() const {
    const auto connection = LiveConnection();
    return connection ? connection->Sender().Room() : 0;
}

bool ViewerSession::SendOpening(std::span<const uint8_t> bytes) {
    const auto connection = LiveConnection();
    return connection && connection->Sender().SendAndWait(bytes);
}

ReadExactly ViewerSession::Reader() {
    auto connection = LiveConnection();
    // A missing connection yields a reader whose every read fails, so the caller's stream ends at
    // once.
    if (!connection)
        return [](std::span<uint8_t>) { return false; };
    ReadExactly read = connection->Reader();
    // The reader keeps the connection, and with it the channel, alive while it reads.
    return [connection = std::move(connection), read = std::move(read)](std::span<uint8_t> out) {
        return read(out);
    };
}

bool ViewerSession::SendPacket(const InputPacket& packet) {
    const auto bytes = EncodeInputPacket(packet);
    return SendBytes(bytes.data(), bytes.size());
}

// Only the receiving side: the goodbye the caller queued just before still goes out.
// The descriptor stays valid because only CloseSocket closes it.
void ViewerSession::Close() {
    running.store(false);
    const int fd = socket.load();
    // The exchange makes repeated Close calls shut the read side only once.
    if (fd >= 0 && !shutDown_.exchange(true))
        ::shutdown(fd, SHUT_RD);
}

void ViewerSession::FinishSending() {
    std::shared_ptr<SessionConnection> connection;
    {
        std::lock_guard lock(connectionMutex_);
        // Reads connection_ directly rather than via LiveConnection, so bytes queued before Close
        // still flush after shutDown_ is set.
        connection = connection_;
    }
    if (connection) {
        connection->Sender().Flush(std::chrono::steady_clock::now() + kClosingFlushLimit);
        connection->Stop();
    }
}

void ViewerSession::CloseSocket() {
    // Nothing may write to the number once it is closed and perhaps reused.
    FinishSending();
    {
        std::lock_guard lock(connectionMutex_);
        connection_.reset();
    }
    const int open = socket.load();
    if (open >= 0)
        ::shutdown(open, SHUT_RDWR);
    // Swapping in -1 means a second CloseSocket finds nothing to close.
    const int fd = socket.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

void ViewerSession::SetPeerIdentity(std::string name, std::string organisation) {
    std::lock_guard lock(identityMutex_);
    peerName_ = std::move(name);
    peerOrganisation_ = std::move(organisation);
}

std::string ViewerSession::PeerLabel() const {
    std::lock_guard lock(identityMutex_);
    // Without a name the label is empty even if an organisation is known; "Desk" and "Lab" give
    // "Desk - Lab".
    if (peerName_.empty())
        return {};
    if (peerOrganisation_.empty())
        return peerName_;
    return peerName_ + " - " + peerOrganisation_;
}

}  // namespace velmor
