#pragma once

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>

#include "foundation/crypto/secure_channel.h"
#include "host/host_viewer_connection.h"
#include "protocol/auth_messages.h"
#include "protocol/input_packet.h"
#include "protocol/session_stream_reader.h"

namespace velmor::test {

// True for the messages that carry the screen: tile frames and video frames.
inline bool IsPicture(const SessionMessage& message) {
    return std::holds_alternative<FrameHeader>(message.header) ||
           std::holds_alternative<VideoFrameHeader>(message.header);
}

// The viewer end of a host connection, driven from a test thread: the handshake as
// initiator and the secret, then the host's messages one at a time. Every read is
// bounded by the socket's receive time-out. Once admitted it reports its tab shown every
// five seconds, as the application's viewer does: the host closes a viewer it has not
// heard from for longer than its silence limit, and a host slow to send its first
// picture (a large screen on a loaded machine) must not lose a viewer that only waits.
class TestViewer {
  public:
    explicit TestViewer(int socket) : socket_(socket) {}

    // True when the host admitted the viewer.
    bool Admit(const std::string& secret) {
        if (!channel_.Handshake(socket_, /*initiator=*/true, "CLIENT")) {
            return false;
        }
        std::array<uint8_t, kAuthChallengeSize> challenge{};
        const auto answer = *EncodeAuthResponse(secret);
        std::array<uint8_t, kAuthVerdictSize> verdict{};
        if (!channel_.RecvAll(challenge.data(), challenge.size()) ||
            !channel_.SendAll(answer.data(), answer.size()) ||
            !channel_.RecvAll(verdict.data(), verdict.size())) {
            return false;
        }
        const auto decoded = DecodeAuthVerdict(verdict);
        if (!decoded || !decoded->accepted) {
            return false;
        }
        reports_ = std::jthread([this](std::stop_token stop) { ReportTabShown(stop); });
        return true;
    }

    // The host's next message; none once the stream ended or cannot be followed.
    std::optional<SessionMessage> Next() {
        auto message = reader_.ReadNext();
        if (!message || message->verdict == MessageVerdict::kEndSession) {
            return std::nullopt;
        }
        return std::move(*message);
    }

    // Reads messages until `done` accepts one; false when the stream ended first.
    bool ReadUntil(const std::function<bool(const SessionMessage&)>& done) {
        while (auto message = Next()) {
            if (done(*message)) {
                return true;
            }
        }
        return false;
    }

    // Reads `count` pictures, whatever else comes between them.
    bool ReadPictures(int count) {
        int seen = 0;
        return count <= 0 ||
               ReadUntil([&](const SessionMessage& m) { return IsPicture(m) && ++seen == count; });
    }

    // Reads only the first bytes of the next message, leaving the rest unread, as a
    // viewer that goes away in the middle of a frame.
    bool ReadPartOfNextMessage() {
        std::array<uint8_t, 4> magic{};
        return channel_.RecvAll(magic.data(), magic.size());
    }

    bool Send(std::span<const uint8_t> bytes) {
        return channel_.SendAll(bytes.data(), bytes.size());
    }

    void HangUp() { shutdown(socket_, SHUT_RDWR); }

    // Sends nothing more, as a viewer whose process was stopped with its connection
    // open; the host's silence limit runs from its last report.
    void FallSilent() { reports_ = std::jthread(); }

  private:
    void ReportTabShown(std::stop_token stop) {
        InputPacket report;
        report.msg = static_cast<uint32_t>(InputControlCode::TabVisibility);
        report.value = 1;
        const auto bytes = EncodeInputPacket(report);
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        do {
            // Nothing but the stop request ends the wait early.
            wake.wait_for(lock, stop, std::chrono::seconds(5), [] { return false; });
        } while (!stop.stop_requested() && Send(bytes));
    }

    int socket_;
    SecureChannel channel_;
    SessionStreamReader reader_{StreamReaderRole::kViewer, [this](std::span<uint8_t> bytes) {
                                    return channel_.RecvAll(bytes.data(), bytes.size());
                                }};
    // Last: it stops, and no longer sends on the channel, before the channel goes.
    std::jthread reports_;
};

// The host's side of one connection, on its own thread as the listener runs it.
class HostSide {
  public:
    HostSide(HostService& host, int socket)
        : thread_([this, &host, socket] {
              RunHostViewerConnection(host, socket, "DirectLanHost", false);
              finished_ = true;
          }) {}
    ~HostSide() { Join(); }
    bool Finished() const { return finished_; }
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace velmor::test
