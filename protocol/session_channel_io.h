#pragma once

#include "protocol/session_sender.h"
#include "protocol/session_stream_reader.h"

namespace velmor {

// The two directions of a session over a socket's registered encrypted channel: what a
// SessionStreamReader reads from and what a SessionSender writes to.
ReadExactly ChannelReadExactly(int socket);
SendAll ChannelSendAllOn(int socket);

}  // namespace velmor
