#pragma once

#include <memory>
#include <span>
#include <string>

#include "foundation/crypto/secure_channel.h"
#include "protocol/session_sender.h"
#include "protocol/session_stream_reader.h"

namespace velmor {

// One established session connection: its socket, the encrypted channel over it, and
// the sender with its queue and writer thread. One thread reads (through Reader); every
// thread writes through Sender, which never lets a caller wait on the peer unless asked.
//
// The socket's descriptor stays open until whoever opened it closes it, after this
// object is gone, so its number is never reused while the writer may still touch it.
class SessionConnection {
  public:
    SessionConnection(int socket, std::unique_ptr<SecureChannel> channel, std::string tag);
    // Closes the sender and joins its writer.
    ~SessionConnection() = default;
    SessionConnection(const SessionConnection&) = delete;
    SessionConnection& operator=(const SessionConnection&) = delete;

    int Socket() const { return socket_; }
    SessionSender& Sender() { return sender_; }
    // The one reading thread's source of bytes.
    ReadExactly Reader();
    // Shuts the socket down both ways: the reader and every waiting send end. Any thread.
    void Close() { sender_.Close(); }
    // Closes and returns once nothing writes to the socket any more.
    void Stop() { sender_.Stop(); }

  private:
    int socket_;
    std::unique_ptr<SecureChannel> channel_;
    // Last: its writer uses the channel, so it stops before the channel goes.
    SessionSender sender_;
};

}  // namespace velmor
