// Our viewer as a peer harness sees it: dials <port> on 127.0.0.1 (or on the IPv4
// address given, a host across a shaped link), types <code> when the
// host asks, and shows every presented picture 1:1 in a borderless window at the top
// left of the X screen of $DISPLAY, as a VNC viewer shows its desktop, so the harness
// reads both from the screen alike. It runs until the session ends or SIGTERM.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_prompts.h"
#include "platform/main_queue.h"
#include "platform/memory/scripted_prompt_windows.h"
#include "tests/support/discarded_activity.h"
#include "tests/support/temp_home.h"
#include "viewer/viewer_connection.h"
#include "viewer/viewer_service.h"

namespace {

// The peer shows its picture itself: the service's reports go nowhere.
class QuietViewerObserver : public velmor::ViewerObserver {};

// Set only by the SIGTERM and SIGINT handlers installed in main; the pump loop there reads it
// every 2 ms and then closes the session.
volatile std::sig_atomic_t g_stop = 0;

// Returns a connected TCP descriptor that the caller owns, or -1 when the host is not a dotted
// IPv4 address or the connect fails (the socket is closed then); the port is put into network
// order first.
int Dial(const char* host, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1) {
        return -1;
    }
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// Puts the rows of each picture that differ from the last one shown into the window.
class ScreenWindow {
  public:
    bool Open() {
        display_ = XOpenDisplay(nullptr);
        return display_ != nullptr;
    }

    // Takes a packed 32-bit picture of width*height pixels. Each run of consecutive rows that
    // differ from shown_ is copied into shown_, which is image_'s buffer, and then only that band
    // is put. For example, if only rows 10 to 12 changed, there is one XPutImage of 3 rows at
    // y=10. A size change first resizes, which marks every row as changed.
    void Show(const uint8_t* pixels, uint32_t width, uint32_t height) {
        if (width != width_ || height != height_) {
            Resize(width, height);
        }
        const size_t rowBytes = size_t{width} * 4;
        uint32_t y = 0;
        while (y < height) {
            if (std::memcmp(shown_.data() + y * rowBytes, pixels + y * rowBytes, rowBytes) == 0) {
                ++y;
                continue;
            }
            const uint32_t first = y;
            while (y < height && std::memcmp(shown_.data() + y * rowBytes, pixels + y * rowBytes,
                                             rowBytes) != 0) {
                ++y;
            }
            std::memcpy(shown_.data() + first * rowBytes, pixels + first * rowBytes,
                        (y - first) * rowBytes);
            XPutImage(display_, window_, gc_, image_, 0, int(first), 0, int(first), width,
                      y - first);
        }
        XFlush(display_);
    }

  private:
    // The first call creates the window and its GC. Later calls resize the window and rebuild
    // image_, because shown_ is reallocated and image_ points into its buffer.
    void Resize(uint32_t width, uint32_t height) {
        if (window_ == 0) {
            XSetWindowAttributes attributes{};
            // With override_redirect the window manager neither decorates nor moves the window, so
            // it stays borderless at 0,0 and shows the picture 1:1.
            attributes.override_redirect = True;
            attributes.background_pixel = 0;
            window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0,
                                    CopyFromParent, InputOutput, CopyFromParent,
                                    CWOverrideRedirect | CWBackPixel, &attributes);
            gc_ = XCreateGC(display_, window_, 0, nullptr);
            XMapRaised(display_, window_);
        } else {
            XResizeWindow(display_, window_, width, height);
            // The pixel buffer belongs to shown_. Clearing data keeps XDestroyImage, which frees
            // an image's data, from freeing the vector's memory.
            image_->data = nullptr;
            XDestroyImage(image_);
        }
        width_ = width;
        height_ = height;
        // Every byte is set to 1, not to the window's black background. A picture that is black at
        // first still differs from it and gets drawn.
        shown_.assign(size_t{width} * height * 4, 1);
        // Depth 24 with 32 bits per pixel and rows of width*4 bytes. This matches the layout that
        // Show compares and copies.
        image_ =
            XCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)), 24, ZPixmap, 0,
                         reinterpret_cast<char*>(shown_.data()), width, height, 32, int(width * 4));
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    GC gc_ = nullptr;
    XImage* image_ = nullptr;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    std::vector<uint8_t> shown_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s <port> <code> [host address]\n", argv[0]);
        return 2;
    }
    const char* host = argc == 4 ? argv[3] : "127.0.0.1";
    // The handlers only set the flag, and the main loop acts on it.
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::signal(SIGINT, [](int) { g_stop = 1; });
    ScreenWindow window;
    if (!window.Open()) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const int socket = Dial(host, static_cast<uint16_t>(std::atoi(argv[1])));
    if (socket < 0) {
        std::perror("connect");
        return 1;
    }
    velmor::test::TempHome home;
    auto windows = std::make_shared<velmor::prompts::ScriptedPromptWindows>();
    // A scripted answer: the host's consent prompt is answered with allow and the code from the
    // command line.
    windows->ScriptAnswer(velmor::prompts::ConsentAnswer::kAllow, argv[2]);

    QuietViewerObserver quiet;
    velmor::test::DiscardedActivity activity;
    velmor::media::CallService calls;
    velmor::ClipboardSync clipboard;
    velmor::ViewerService viewer(quiet, calls, clipboard, activity.journal,
                                 std::make_shared<velmor::prompts::LocalPrompts>(windows));
    auto session = std::make_shared<velmor::ViewerSession>();
    session->id = viewer.Sessions().NextSessionId();
    session->target = host;
    session->socket = socket;
    std::atomic<bool> ended{false};
    // The receive loop and its picture callback run on this thread, so the window is drawn from
    // here alone after Open. ended tells the main loop that the session is over.
    std::thread receive([&] {
        velmor::RunViewerReceiveLoop(viewer, session, host,
                                     [&](const uint8_t* pixels, uint32_t width, uint32_t height) {
                                         window.Show(pixels, width, height);
                                         return true;
                                     },
                                     {});
        ended = true;
    });
    // The main queue is pumped until a signal arrives or the receive loop returns.
    while (g_stop == 0 && !ended) {
        velmor::platform::PumpMainQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The session is closed before the join, since a stop by signal can come while the receive
    // loop is still running.
    session->Close();
    receive.join();
    // _Exit ends the process without running the destructors of the locals above or any atexit
    // handlers.
    std::_Exit(0);
}
