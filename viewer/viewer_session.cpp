#include "viewer/viewer_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace velmor {

ViewerSession::ViewerSession() = default;
ViewerSession::~ViewerSession() = default;

bool ViewerSession::SendBytes(const void* data, size_t size) {
    if (size == 0 || socket.load() < 0 || !authorised.load())
        return false;
    std::lock_guard lock(sendMutex);
    const int fd = socket.load();
    if (fd < 0 || shutDown_.load())
        return false;
    return ChannelSendAll(fd, data, size);
}

bool ViewerSession::SendPacket(const InputPacket& packet) {
    const auto bytes = EncodeInputPacket(packet);
    return SendBytes(bytes.data(), bytes.size());
}

// No send mutex here: a sender blocked on a full socket holds it, and the shutdown is
// what makes that send fail. The descriptor stays valid because only CloseSocket closes it.
void ViewerSession::Close() {
    running.store(false);
    const int fd = socket.load();
    if (fd >= 0 && !shutDown_.exchange(true))
        ::shutdown(fd, SHUT_RDWR);
}

void ViewerSession::CloseSocket() {
    const int open = socket.load();
    if (open >= 0)
        ::shutdown(open, SHUT_RDWR);
    std::lock_guard lock(sendMutex);
    const int fd = socket.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

void ViewerSession::SetPeerIdentity(std::wstring name, std::wstring organisation) {
    std::lock_guard lock(identityMutex_);
    peerName_ = std::move(name);
    peerOrganisation_ = std::move(organisation);
}

std::wstring ViewerSession::PeerLabel() const {
    std::lock_guard lock(identityMutex_);
    if (peerName_.empty())
        return {};
    if (peerOrganisation_.empty())
        return peerName_;
    return peerName_ + L" - " + peerOrganisation_;
}

}  // namespace velmor
