#pragma once

#include "foundation/crypto/secure_channel.h"
#include "protocol/session_sender.h"
#include "protocol/session_stream_reader.h"

namespace velmor {

// The two directions of a session over an established encrypted channel: what a
// SessionStreamReader reads from and what a SessionSender writes to. The channel must
// outlive both.
ReadExactly ChannelReadExactly(SecureChannel& channel);
SendAll ChannelSendAllOn(SecureChannel& channel);
SendAllBefore ChannelSendAllBeforeOn(SecureChannel& channel);

}  // namespace velmor
