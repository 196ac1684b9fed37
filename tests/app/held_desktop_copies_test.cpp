#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/clipboard_payload.h"
#include "host/unattended_password.h"
#include "protocol/input_packet.h"
#include "tests/app/running_app.h"
#include "tests/host/input_packets.h"
#include "tests/host/test_viewer.h"
#include "tests/support/test_requirements.h"
#include "tests/support/x11_test_client.h"
#include "tests/support/xvfb_server.h"

namespace velmor::app {
namespace {

constexpr const char* kHeldDesktopPassword = "held-desktop-test-password";
constexpr size_t kHeldCopyBytes = size_t{60} << 20;
// What the host may hold for the copies at most, over what it held before the first:
// eight copies. The copy being read is held twice (as read, and gathered), the one
// waiting for the clipboard once, the one being written three times (as it came, as
// text, and waiting for the interface thread), and a newer copy replacing the waiting
// one overlaps it for a moment: seven, and room for the allocator's own.
constexpr size_t kBoundOverStart = 8 * kHeldCopyBytes;
// The desktop stays held until the host has given up this many writes (each after reads
// and a write that waited 3 s apiece).
constexpr size_t kWritesGivenUp = 3;
constexpr const char* kGivenUpLine = "[CLIPBOARD] The desktop did not take a copy within";

// The resident size of process `pid`; 0 when it cannot be read.
size_t ResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            std::istringstream fields(line.substr(6));
            size_t kilobytes = 0;
            fields >> kilobytes;
            return kilobytes * 1024;
        }
    }
    return 0;
}

// A viewer sends 60 MiB copies back to back, as input, while another X client holds B's
// X server, so B's interface thread cannot put any on the desktop's clipboard: B holds a
// few at most however long the hold lasts, and the newest is applied once it ends.
TEST(HeldDesktopCopiesTest, CopiesSentWhileTheDesktopIsHeldKeepAFewAtMost) {
    test::XvfbServer xvfb(1280, 800);
    VELMOR_SKIP_UNLESS(xvfb.Started(), "needs Xvfb");
    VELMOR_SKIP_UNLESS(test::RunningApp::NamespacesWork(), "needs network namespaces (root)");
    VELMOR_SKIP_UNLESS(test::CommandWorks("command -v xclip"), "xclip is missing");
    // The resident size is what the application holds: the address sanitizer's
    // quarantine, which keeps freed blocks resident (256 MiB of them by default), is
    // kept small in its process.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const test::ScopedEnv smallQuarantine(
        "ASAN_OPTIONS",
        ((sanitizer != nullptr ? std::string(sanitizer) + ":" : "") + "quarantine_size_mb=4")
            .c_str());
    test::RunningApp app;
    ASSERT_TRUE(sessionauth::SetUnattendedPassword(kHeldDesktopPassword));
    const test::TempDir output;
    ASSERT_TRUE(app.StartKeepingOutput(output / "output.txt"));
    const std::string up = app.WaitForLog("[UI] Dashboard up", test::kHangLimit);
    ASSERT_NE(up.find("[UI] Dashboard up"), std::string::npos) << up;
    const pid_t pid = app.Process().Pid();

    const int socket = app.ConnectToHost();
    ASSERT_GE(socket, 0) << "the application's listener could not be reached";
    test::TestViewer viewer(socket);
    ASSERT_TRUE(viewer.Admit(kHeldDesktopPassword));
    ASSERT_TRUE(viewer.ReadPictures(1));
    // The host closes a viewer that does not read what it sends.
    std::jthread reads([&](std::stop_token stop) {
        viewer.ReadUntil([&](const SessionMessage&) { return stop.stop_requested(); });
    });

    // The packet and its copy in one send, so the viewer's tab reports cannot come between.
    std::vector<uint8_t> message(kInputPacketSize + kHeldCopyBytes, 'x');
    size_t sent = 0;
    const auto send = [&] {
        InputPacket chunk = test::Control(InputControlCode::ClipboardChunk, ++sent, kHeldCopyBytes);
        chunk.payloadType = static_cast<uint32_t>(ClipboardPayloadType::kText);
        const auto packet = EncodeInputPacket(chunk);
        const std::string head = "copy " + std::to_string(sent) + " ";
        std::copy(packet.begin(), packet.end(), message.begin());
        std::copy(head.begin(), head.end(), message.begin() + kInputPacketSize);
        return viewer.Send(message);
    };
    const size_t start = ResidentBytes(pid);
    ASSERT_GT(start, 0u);
    size_t most = start;
    {
        test::X11TestClient holder(xvfb.Display());
        ASSERT_TRUE(holder.Connected());
        holder.HoldServer();
        const auto hangAt = std::chrono::steady_clock::now() + test::kHangLimit;
        while (test::CountOf(app.Log(), kGivenUpLine) < kWritesGivenUp &&
               most <= start + kBoundOverStart) {
            ASSERT_LT(std::chrono::steady_clock::now(), hangAt)
                << "the host gave up " << test::CountOf(app.Log(), kGivenUpLine)
                << " writes in the hang limit";
            ASSERT_TRUE(send()) << "the host stopped reading after " << sent << " copies";
            most = std::max(most, ResidentBytes(pid));
        }
        holder.ReleaseServer();
    }
    std::cout << sent << " copies sent; resident " << start / (1 << 20) << " MiB before, "
              << most / (1 << 20) << " MiB at most" << std::endl;
    EXPECT_LE(most, start + kBoundOverStart)
        << "the host held " << (most - start) / (1 << 20) << " MiB more after " << sent
        << " copies of " << kHeldCopyBytes / (1 << 20) << " MiB";

    // The newest copy reaches the clipboard once the desktop answers again.
    const std::string newest = "copy " + std::to_string(sent) + " ";
    const std::string read = test::PollUntil(
        [&] {
            return test::CommandOutput(
                "DISPLAY=" + xvfb.Display() +
                " timeout 20 xclip -selection clipboard -o 2>/dev/null | head -c " +
                std::to_string(newest.size()));
        },
        [&](const std::string& text) { return text == newest; }, test::kHangLimit);
    EXPECT_EQ(read, newest);
    reads.request_stop();
    viewer.HangUp();
    close(socket);
}

}  // namespace
}  // namespace velmor::app
