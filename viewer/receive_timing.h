#pragma once

#include <cstdint>

#include "protocol/session_stream_reader.h"

namespace velmor {

// Where one session's receive thread spends its time, for the once-a-second receive
// statistics: blocked waiting for the host's next message, and reading the body of
// the message in hand. Used on the receive thread only.
class ReceiveTiming {
  public:
    // Times every read made through the result; the first read after BeginMessage is
    // the wait for the next magic, the rest belong to the message's body.
    ReadExactly Timed(ReadExactly read);
    void BeginMessage();

    int64_t IdleMicros() const { return idleMicros_; }
    // Reading the message in hand after its magic.
    int64_t BodyMicros() const { return bodyMicros_; }
    void ResetIdle() { idleMicros_ = 0; }

  private:
    bool awaitingMagic_ = true;
    int64_t idleMicros_ = 0;
    int64_t bodyMicros_ = 0;
};

}  // namespace velmor
