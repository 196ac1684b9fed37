// Our host as a peer harness sees it: a process that shares the X screen of $DISPLAY
// with any viewer that connects to 127.0.0.1:<port> and types the access code it prints
// ("code <digits>" on the first line of its output). It runs until SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "host/broadcast_engine.h"
#include "host/host_viewer_connection.h"
#include "host/temporary_access_code.h"
#include "platform/host_prompts.h"
#include "platform/main_queue.h"
#include "platform/memory/display_blanker_memory.h"
#include "platform/memory/scripted_prompt_windows.h"
#include "platform/screen_source.h"
#include "tests/support/discarded_activity.h"
#include "tests/support/temp_home.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

int Listen(uint16_t port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(socket, 4) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <port>\n", argv[0]);
        return 2;
    }
    const int listener = Listen(static_cast<uint16_t>(std::atoi(argv[1])));
    if (listener < 0) {
        std::perror("listen");
        return 1;
    }
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::signal(SIGINT, [](int) { g_stop = 1; });

    velmor::test::TempHome home;
    auto windows = std::make_shared<velmor::prompts::ScriptedPromptWindows>();
    for (int i = 0; i < 16; ++i) {
        windows->ScriptAnswer(velmor::prompts::ConsentAnswer::kAllow);
    }
    // Never destroyed: the process ends with _Exit while connection threads may run.
    static velmor::test::DiscardedActivity activity;
    static velmor::media::CallService calls;
    static velmor::ClipboardSync clipboard;
    velmor::HostDesktop desktop;
    desktop.localPrompts = std::make_shared<velmor::prompts::LocalPrompts>(windows);
    // The gamma ramps of the private X server are not this harness's to blank.
    desktop.blanker = std::make_shared<velmor::platform::MemoryDisplayBlanker>(
        std::make_shared<velmor::platform::MemoryMonitors>());
    static velmor::HostService host(calls, clipboard, activity.journal, desktop);
    host.engine.UseScreenSource(velmor::platform::CreateScreenSource);
    std::printf("code %s\n", host.accessCode.Current().c_str());
    std::fflush(stdout);

    std::thread([listener] {
        for (;;) {
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                return;
            }
            std::thread([connection] {
                velmor::RunHostViewerConnection(host, connection, "PeerHarness", false);
                ::shutdown(connection, SHUT_RDWR);
                ::close(connection);
            }).detach();
        }
    }).detach();
    // The interface thread's stand-in sleeps until a task comes, as an event loop does,
    // so its CPU is not counted against the host; it looks at the stop flag every 100 ms.
    while (g_stop == 0) {
        velmor::platform::PumpMainQueue();
        velmor::platform::WaitForMainQueueTask(std::chrono::milliseconds(100));
    }
    host.engine.Shutdown();
    std::_Exit(0);
}
