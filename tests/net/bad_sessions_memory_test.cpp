#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "host/peer_lockout.h"
#include "tests/net/remote_session_fixture.h"
#include "tests/support/opening_client.h"
#include "tests/support/test_requirements.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime has it; GCC ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace velmor::test {
namespace {

// What the host's heap holds in live allocations.
size_t LiveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

std::vector<uint8_t> RandomMessage(uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(64 + random() % 512);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

// The memory attack at a small scale: viewers that are admitted, send one message of
// random bytes and leave. Whatever the first sessions set up for good, the following
// ones leave nothing behind: no leak, no cache that grows with sessions.
TEST(BadSessionsMemoryTest, AdmittedViewersSendingGarbageLeaveTheHeapAsTheyFoundIt) {
    HostScreen screen;
    VELMOR_SKIP_UNLESS(screen.Ready(), "needs Xvfb");
    media::CallService calls;
    ClipboardSync clipboard;
    HostService host{calls, clipboard};
    HostStreamListener listener(HostViewerConnectionRunner(host), host.lockout, 0);
    ASSERT_TRUE(listener.Start());
    const HostTarget target{"127.0.0.1", listener.Port()};
    const auto session = [&](uint32_t seed) {
        OpeningClient viewer("127.0.0.1", target);
        ASSERT_TRUE(viewer.Open());
        ASSERT_EQ(viewer.Present(host.accessCode.Current()), true);
        ASSERT_TRUE(PumpUntil([&] { return host.engine.ViewerCount() == 1; }));
        (void)viewer.Send(RandomMessage(seed));
    };
    const auto allEnded = [&] {
        return PumpUntil(
            [&] { return host.engine.ViewerCount() == 0 && host.connections.Sockets().empty(); });
    };
    for (uint32_t i = 0; i < 8; ++i) {
        session(i);
        ASSERT_TRUE(allEnded());
    }
    const size_t settled = LiveHeapBytes();
    for (uint32_t i = 8; i < 48; ++i) {
        session(i);
        ASSERT_TRUE(allEnded());
    }
    EXPECT_LE(LiveHeapBytes(), settled + settled / 10)
        << "settled at " << settled << " bytes after the first sessions";
    listener.Stop();
    host.engine.Shutdown();
}

}  // namespace
}  // namespace velmor::test
