#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/crypto/secure_channel.h"
#include "host/session_auth.h"
#include "protocol/auth_messages.h"
#include "protocol/identity_message.h"
#include "tests/support/wait_until.h"

namespace velmor::test {

// What a viewer sends after the challenge, as raw bytes.
inline std::vector<uint8_t> IdentityBytes(const std::string& name, const std::string& org) {
    return *EncodeIdentityMessage(name, org);
}

inline std::vector<uint8_t> ResponseBytes(const std::string& secret) {
    return *EncodeAuthResponse(secret);
}

inline std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the viewer saw.
struct ViewerOutcome {
    std::optional<AuthChallenge> challenge;
    std::optional<AuthVerdict> verdict;  // none: the host closed instead
};

// One encrypted connection between the host under test and a viewer thread that runs
// the handshake as initiator, reads the challenge, sends its scripted bytes, ends its
// sending and reads the verdict. `hold` keeps the viewer silent after the challenge
// until the host ends the connection. `device` is the static key the viewer proves; each
// viewer is a new device when not given.
class ScriptedViewer {
  public:
    explicit ScriptedViewer(std::vector<uint8_t> answer, bool hold = false,
                            std::optional<crypto::KeyPair> device = std::nullopt)
        : device_(device ? *device : crypto::KeyPair::Generate()) {
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds_.data());
        thread_ = std::thread([this, answer = std::move(answer), hold] { Run(answer, hold); });
    }
    ~ScriptedViewer() {
        CloseHostSide();
        if (thread_.joinable()) {
            thread_.join();
        }
        close(fds_[1]);
    }

    // The host's side, as its connection thread runs it: handshake, the opening exchange; the
    // connection is then closed unless the viewer was admitted.
    // `admission` judges the secret.
    sessionauth::Decision Authorize(sessionauth::Admission admission, const std::string& peer,
                                    const char* tag = "DirectLanHost") {
        const int socket = fds_[0];
        SecureChannel channel;
        sessionauth::Decision decision;
        if (channel.Handshake(socket, /*initiator=*/false, tag)) {
            decision = sessionauth::AuthorizeInbound(admission, socket, channel, tag, peer);
        }
        if (!decision.accepted) {
            CloseHostSide();
        }
        return decision;
    }

    // Waits (bounded) until the challenge came: the handshake is over on both ends, and
    // the host's exchange deadline is running.
    bool WaitForChallenge() const {
        return WaitUntil([this] { return challenged_.load(); });
    }

    ViewerOutcome Finish() {
        CloseHostSide();
        thread_.join();
        return outcome_;
    }

  private:
    void Run(const std::vector<uint8_t>& answer, bool hold) {
        const int fd = fds_[1];
        SecureChannel channel;
        if (!channel.Handshake(fd, /*initiator=*/true, "CLIENT", device_)) {
            return;
        }
        std::array<uint8_t, kAuthChallengeSize> challenge{};
        if (!channel.RecvAll(challenge.data(), challenge.size())) {
            return;
        }
        if (auto parsed = DecodeAuthChallenge(challenge)) {
            outcome_.challenge = *parsed;
        }
        challenged_ = true;
        if (hold) {
            uint8_t byte = 0;
            (void)channel.RecvAll(&byte, 1);
            return;
        }
        if (!channel.SendAll(answer.data(), answer.size())) {
            return;
        }
        // Nothing more comes: a host that wants more bytes sees the end of the stream.
        shutdown(fd, SHUT_WR);
        std::array<uint8_t, kAuthVerdictSize> verdict{};
        if (channel.RecvAll(verdict.data(), verdict.size())) {
            if (auto parsed = DecodeAuthVerdict(verdict)) {
                outcome_.verdict = *parsed;
            }
        }
    }

    void CloseHostSide() {
        if (fds_[0] >= 0) {
            close(fds_[0]);
            fds_[0] = -1;
        }
    }

    const crypto::KeyPair device_;
    std::array<int, 2> fds_{-1, -1};
    ViewerOutcome outcome_;
    std::atomic<bool> challenged_{false};
    std::thread thread_;
};

}  // namespace velmor::test
