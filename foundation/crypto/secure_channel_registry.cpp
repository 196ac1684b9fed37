/*
 * Maps each connected socket to the SecureChannel serving it, so code holding only a socket number
 * still sends and receives through encryption. Register and Unregister change the map under one
 * mutex, SecureChannelFor looks up under it, and ChannelSendAll and ChannelRecvAll hand the bytes
 * to the found channel or refuse them.
 */
#include <map>
#include <mutex>

#include "base/logger.h"
#include "foundation/crypto/secure_channel.h"

namespace velmor {
namespace {

// Entries point at channels owned elsewhere; erasing an entry leaves its channel alone.
std::map<int, SecureChannel*>& Registry() {
    static std::map<int, SecureChannel*> reg;
    return reg;
}

std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

void RegisterSecureChannel(int socket, SecureChannel* channel) {
    if (socket == -1 || channel == nullptr) {
        return;
    }
    std::lock_guard lock(RegistryMutex());
    // A later registration of the same socket number replaces the earlier channel.
    Registry()[socket] = channel;
}

void UnregisterSecureChannel(int socket) {
    if (socket == -1) {
        return;
    }
    std::lock_guard lock(RegistryMutex());
    Registry().erase(socket);
}

SecureChannel* SecureChannelFor(int socket) {
    if (socket == -1) {
        return nullptr;
    }
    std::lock_guard lock(RegistryMutex());
    const auto found = Registry().find(socket);
    return found == Registry().end() ? nullptr : found->second;
}

bool ChannelSendAll(int socket, const void* data, size_t size) {
    // The lock covers only the lookup, so a slow send on one socket does not block lookups for
    // others; with no channel the bytes are refused, not written to the bare socket.
    if (SecureChannel* channel = SecureChannelFor(socket)) {
        return channel->SendAll(data, size);
    }
    common::Logger::GetCoreLogger()->error(
        "[SECURE] ChannelSendAll: no secure channel for socket {} - refusing to send in clear.",
        socket);
    return false;
}

bool ChannelRecvAll(int socket, void* buffer, size_t size) {
    if (SecureChannel* channel = SecureChannelFor(socket)) {
        return channel->RecvAll(buffer, size);
    }
    common::Logger::GetCoreLogger()->error(
        "[SECURE] ChannelRecvAll: no secure channel for socket {} - refusing to read in clear.",
        socket);
    return false;
}

}  // namespace velmor
