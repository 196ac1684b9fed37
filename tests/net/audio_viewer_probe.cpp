// A viewer in a process of its own, for tests that need several viewers each with
// their own audio server: connects to a host on 127.0.0.1, answers the password window
// with the access code given, plays what the host sends, and hangs up after the time
// given. Arguments: port, access code, seconds.

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "base/logger.h"
#include "foundation/connection_history.h"
#include "net/dial_target.h"
#include "net/tcp_connect.h"
#include "platform/main_queue.h"
#include "platform/memory/scripted_prompt_windows.h"
#include "tests/support/hang_limit.h"
#include "tests/support/recording_activity.h"
#include "viewer/viewer_service.h"

namespace {

// The probe shows nothing: its sessions' reports go nowhere.
class QuietViewerObserver : public velmor::ViewerObserver {};

}  // namespace

int main(int argc, char** argv) {
    using namespace velmor;
    using namespace std::chrono_literals;
    if (argc != 4)
        return 2;
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    const std::string code = argv[2];
    const auto lifetime = std::chrono::seconds(std::atoi(argv[3]));

    auto windows = std::make_shared<prompts::ScriptedPromptWindows>();
    windows->ScriptAnswer(prompts::ConsentAnswer::kAllow, code);

    const auto address = ParseDialAddress("127.0.0.1", port);
    const auto socket =
        address ? ConnectTcp(*address, velmor::test::kHangLimit) : common::Result<int>(-1);
    if (!socket || *socket < 0)
        return 3;
    QuietViewerObserver quiet;
    test::RecordingActivity activity;
    media::CallService calls;
    ClipboardSync clipboard;
    ViewerService viewer(quiet, calls, clipboard, activity.journal,
                         std::make_shared<prompts::LocalPrompts>(windows));
    viewer.StartSession({}, *socket, "127.0.0.1", ConnectionHistory::Outcome::Lan);

    const auto deadline = std::chrono::steady_clock::now() + lifetime;
    while (std::chrono::steady_clock::now() < deadline) {
        platform::PumpMainQueue();
        std::this_thread::sleep_for(5ms);
    }
    for (const auto& session : viewer.Sessions().Snapshot())
        session->Close();
    const auto closing = std::chrono::steady_clock::now() + velmor::test::kHangLimit;
    while (!viewer.Sessions().Snapshot().empty() && std::chrono::steady_clock::now() < closing) {
        platform::PumpMainQueue();
        std::this_thread::sleep_for(5ms);
    }
    common::Logger::Shutdown();
    return 0;
}
