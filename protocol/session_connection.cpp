/*
 * Builds a connection's sender over its encrypted channel, with a close hook that shuts the socket
 * down both ways but leaves the descriptor open.
 */
#include "protocol/session_connection.h"

#include <sys/socket.h>

#include "protocol/session_channel_io.h"

namespace velmor {

SessionConnection::SessionConnection(int socket, std::unique_ptr<SecureChannel> channel,
                                     std::string tag)
    : socket_(socket),
      channel_(std::move(channel)),
      sender_(
          ChannelSendAllBeforeOn(*channel_), [socket] { ::shutdown(socket, SHUT_RDWR); },
          std::move(tag)) {}

ReadExactly SessionConnection::Reader() {
    return ChannelReadExactly(*channel_);
}

}  // namespace velmor
