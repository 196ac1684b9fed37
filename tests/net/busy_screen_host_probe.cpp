// A meeting host in a process of its own whose screen changes wholly 30 times a second
// and presents it from the start (tests/net/counter_picture.h: every picture shows its
// number). It serves viewers on a free loopback port with the host session service,
// admitting the unattended password given. On its control socket it writes "port N"
// once it listens and "frame N at=NS" as it shows frame N (NS the steady clock's
// nanoseconds, which every process on the machine shares), and reads commands, one a
// line: "chat TEXT" (a chat line from the host to every guest, answered "chat TEXT
// at=NS" once sent); anything else ends it. Arguments: password, width, height, control
// socket descriptor.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "foundation/settings.h"
#include "host/host_service.h"
#include "host/unattended_password.h"
#include "platform/memory/screen_source_memory.h"
#include "protocol/chat_message.h"
#include "tests/net/counter_picture.h"
#include "tests/net/probe_host_acceptor.h"
#include "tests/support/child_process.h"
#include "tests/support/probe_reporter.h"
#include "tests/support/recording_activity.h"

namespace {

using namespace velmor;
using namespace std::chrono_literals;

constexpr auto kFrameEvery = std::chrono::microseconds(1'000'000 / 30);
// The host's own participant id in its call.
constexpr uint16_t kHostParticipant = 0;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    const std::string password = argv[1];
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const int control = std::atoi(argv[4]);
    if (width < (test::kCounterBits + 2) * test::kCounterBlock || height < test::kCounterBlock)
        return 2;
    if (!sessionauth::SetUnattendedPassword(password))
        return 3;
    if (!settings::SetCallFeaturesEnabled(true))
        return 3;
    test::ProbeReporter report(control);

    test::RecordingActivity activity;
    media::CallService calls;
    ClipboardSync clipboard;
    HostService host{calls, clipboard, activity.journal};
    auto screen =
        std::make_shared<platform::MemoryScreen>(platform::DisplayGeometry{0, 0, width, height});
    host.engine.UseScreenSource(
        [screen] { return std::make_unique<platform::MemoryScreenSource>(screen); });
    hostcall::CallRegistry& registry = calls.hostCall.registry;
    registry.StartMeeting();
    registry.SetHostPresenting(true);

    std::optional<test::ProbeHostAcceptor> viewers(std::in_place, host, "BusyScreenHost");
    if (!viewers->Listening())
        return 4;
    std::atomic<bool> showing{true};
    std::thread painter([&] {
        std::vector<std::vector<uint32_t>> noise;
        for (uint32_t row = 0; row < 64; ++row)
            noise.push_back(test::NoiseRow(width, row));
        auto next = std::chrono::steady_clock::now();
        for (uint32_t number = 1; showing.load(); ++number) {
            platform::ScreenFrame frame = platform::MakeSolidFrame(width, height, 0xFF000000u);
            auto pixels = std::make_shared<platform::PixelBuffer>(frame.pixels->Size());
            test::PaintCounterPicture(reinterpret_cast<uint32_t*>(pixels->Data()), width, height,
                                      number, noise);
            frame.pixels = pixels;
            screen->Show(frame);
            report.Line("frame " + std::to_string(number));
            next += kFrameEvery;
            std::this_thread::sleep_until(next);  // the screen's own pace, not a wait
        }
    });
    report.Line("port " + std::to_string(viewers->Port()));

    for (;;) {
        const std::string command = test::ReadLineWithTimeout(control, 600s);
        if (!command.starts_with("chat "))
            break;
        const std::string text = command.substr(5);
        ChatHeader header;
        header.senderId = kHostParticipant;
        header.sendTimeMs =
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
        const auto message = EncodeChatMessage(header, text);
        if (message)
            registry.RelayFrom(kHostParticipant, message->data(), message->size());
        report.Line(command);
    }
    showing = false;
    painter.join();
    viewers.reset();
    host.engine.Shutdown();
    common::Logger::Shutdown();
    return 0;
}
