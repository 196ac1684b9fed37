#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "protocol/session_sender.h"

namespace velmor {
namespace {

// Each send call is recorded as one entry; after a header the call lingers, so that an
// unguarded second writer would get in before the payload.
struct CallRecorder {
    std::mutex entriesMutex;
    std::vector<uint8_t> calls;

    SendAll Sender() {
        return [this](std::span<const uint8_t> bytes) {
            {
                std::lock_guard lock(entriesMutex);
                calls.push_back(bytes[0]);
            }
            if (bytes[0] == 'H') {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
            return true;
        };
    }
};

TEST(SessionSenderTest, NothingComesBetweenTheTwoCallsOfOneMessage) {
    CallRecorder recorder;
    std::mutex sendMutex;
    SessionSender sender(sendMutex, recorder.Sender());
    const std::vector<uint8_t> header{'H'}, payload{'P'}, other{'O'};
    constexpr int kRounds = 500;
    std::latch start(2);

    std::thread twoCalls([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            sender.SendHeaderThenPayload(header, payload);
        }
    });
    std::thread oneCall([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            sender.Send(other);
        }
    });
    twoCalls.join();
    oneCall.join();

    ASSERT_EQ(recorder.calls.size(), 3u * kRounds);
    for (size_t i = 0; i < recorder.calls.size(); ++i) {
        if (recorder.calls[i] == 'H') {
            ASSERT_LT(i + 1, recorder.calls.size());
            EXPECT_EQ(recorder.calls[i + 1], 'P') << "at call " << i;
        }
    }
}

TEST(SessionSenderTest, PayloadIsNotSentAfterAFailedHeader) {
    std::vector<size_t> sent;
    std::mutex sendMutex;
    SessionSender sender(sendMutex, [&](std::span<const uint8_t> bytes) {
        sent.push_back(bytes.size());
        return false;
    });
    const std::vector<uint8_t> header(8), payload(100);
    EXPECT_FALSE(sender.SendHeaderThenPayload(header, payload));
    EXPECT_EQ(sent, std::vector<size_t>{8});
}

}  // namespace
}  // namespace velmor
