/*
 * Wraps the stream's exact reads with a microsecond stopwatch. The first read after BeginMessage
 * adds to the idle total and later reads add to the body total. BeginMessage zeroes the body
 * total, while the idle total keeps growing until ResetIdle.
 */
#include "viewer/receive_timing.h"

#include <utility>

#include "platform/clock.h"

namespace velmor {

ReadExactly ReceiveTiming::Timed(ReadExactly read) {
    return [this, read = std::move(read)](std::span<uint8_t> bytes) {
        const int64_t start = platform::SteadyNowUs();
        const bool ok = read(bytes);
        const int64_t spent = platform::SteadyNowUs() - start;
        if (awaitingMagic_) {
            idleMicros_ += spent;
            awaitingMagic_ = false;
        } else {
            bodyMicros_ += spent;
        }
        return ok;
    };
}

void ReceiveTiming::BeginMessage() {
    awaitingMagic_ = true;
    bodyMicros_ = 0;
}

}  // namespace velmor
