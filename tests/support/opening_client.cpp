/*
 * Drives a viewer's side of a host connection over a plain TCP socket, one step per call: the
 * constructor binds the chosen source address and connects, Open runs the encrypted handshake and
 * reads the challenge, Present sends the secret and reads the verdict, and Send and
 * ReceiveTileFrame work inside the channel. Present, Send and ReceiveTileFrame fail until Open has
 * created the channel. WaitForClose reads the raw socket rather than the channel.
 */
#include "tests/support/opening_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>

#include "protocol/auth_messages.h"
#include "protocol/session_channel_io.h"
#include "protocol/session_magics.h"
#include "protocol/session_stream_reader.h"
#include "tests/support/hang_limit.h"

namespace velmor::test {

OpeningClient::OpeningClient(const std::string& from, const HostTarget& target)
    : socket_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &source.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(target.port);
    inet_pton(AF_INET, target.address.c_str(), &to.sin_addr);
    // The time limits are set before bind and connect, so every wait on this socket is bounded
    // from its first use; a failed bind or connect leaves socket_ at -1, which Connected reports
    // and Open turns into false.
    LimitWaits(kHangLimit);
    if (bind(socket_, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0 ||
        connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        close(socket_);
        socket_ = -1;
    }
}

OpeningClient::~OpeningClient() {
    if (socket_ >= 0) {
        close(socket_);
    }
}

void OpeningClient::LimitWaits(std::chrono::milliseconds limit) {
    timeval wait{};
    // Splits milliseconds into seconds and microseconds; for example, 1500 ms gives tv_sec 1 and
    // tv_usec 500000.
    wait.tv_sec = limit.count() / 1000;
    wait.tv_usec = (limit.count() % 1000) * 1000;
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
}

bool OpeningClient::Open(const crypto::KeyPair* device) {
    if (socket_ < 0) {
        return false;
    }
    channel_ = std::make_unique<SecureChannel>();
    // The challenge's bytes are read and then dropped: only a complete challenge counts, and it
    // has to arrive before Present can send the answer.
    std::array<uint8_t, kAuthChallengeSize> challenge{};
    const bool established =
        device != nullptr ? channel_->Handshake(socket_, /*initiator=*/true, "hostile", *device)
                          : channel_->Handshake(socket_, /*initiator=*/true, "hostile");
    return established && channel_->RecvAll(challenge.data(), challenge.size());
}

std::optional<bool> OpeningClient::Present(const std::string& secret) {
    const auto answer = EncodeAuthResponse(secret);
    std::array<uint8_t, kAuthVerdictSize> verdict{};
    if (!channel_ || !answer || !channel_->SendAll(answer->data(), answer->size()) ||
        !channel_->RecvAll(verdict.data(), verdict.size())) {
        return std::nullopt;
    }
    // The host admitted the viewer only when byte 4 of the verdict is 1; any other value is a
    // refusal.
    return verdict[4] == 1;
}

bool OpeningClient::Send(const std::vector<uint8_t>& bytes) {
    return channel_ && channel_->SendAll(bytes.data(), bytes.size());
}

bool OpeningClient::ReceiveTileFrame() {
    if (!channel_) {
        return false;
    }
    // Reads exact byte counts through the encrypted channel; messages with any other magic are
    // read and skipped until a tile frame arrives.
    SessionStreamReader reader(StreamReaderRole::kViewer, ChannelReadExactly(*channel_));
    while (true) {
        const auto message = reader.ReadNext();
        if (!message || message->verdict == MessageVerdict::kEndSession) {
            return false;
        }
        if (message->magic == kMagicTileFrame) {
            return true;
        }
    }
}

bool OpeningClient::WaitForClose() {
    std::array<uint8_t, 4096> sink{};
    while (true) {
        // A return of 0 is the host's orderly close; a negative value includes the receive time
        // limit set by LimitWaits running out; any bytes received are thrown away.
        const ssize_t got = recv(socket_, sink.data(), sink.size(), 0);
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            return false;
        }
    }
}

}  // namespace velmor::test
