// The remote desktop canvas under a private Xvfb with the xcb platform: the cost of
// showing one 1920x1080 picture (take from the slot, repaint at 1:1 and fitted), the
// time from the present sink to the painted picture at 30 and 60 pictures a second, and
// from a key press on the canvas to its input packet read at the host's end of the
// encrypted connection.

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/session/canvas_frame_slot.h"
#include "app/session/remote_desktop_canvas_view.h"
#include "foundation/crypto/secure_channel.h"
#include "protocol/session_channel_io.h"
#include "protocol/session_stream_reader.h"
#include "tests/support/xvfb_server.h"
#include "viewer/viewer_session.h"

namespace {

using velmor::app::CanvasFrameSlot;
using velmor::app::CanvasScaling;
using velmor::app::RemoteDesktopCanvasView;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// One Xvfb and one application for the whole program.
QApplication& App() {
    static velmor::test::XvfbServer xvfb(2560, 1440);
    static int argc = 1;
    static char name[] = "canvas-bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

std::vector<uint8_t> Picture(uint8_t shade) {
    std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = static_cast<uint8_t>(i / 4 % 251 + shade);
        pixels[i + 1] = shade;
        pixels[i + 2] = static_cast<uint8_t>(i / 4 / kWidth);
    }
    return pixels;
}

// Counts finished paints and notes when the last one ended.
class TimedCanvas : public RemoteDesktopCanvasView {
  public:
    using RemoteDesktopCanvasView::RemoteDesktopCanvasView;
    std::atomic<int64_t> lastPaintNs{0};

  protected:
    void paintEvent(QPaintEvent* event) override {
        RemoteDesktopCanvasView::paintEvent(event);
        lastPaintNs = Clock::now().time_since_epoch().count();
    }
};

void BM_PresentPicture(benchmark::State& state) {
    App();
    auto slot = std::make_shared<CanvasFrameSlot>();
    TimedCanvas canvas(slot, {});
    const bool fitted = state.range(0) != 0;
    canvas.resize(fitted ? 1600 : static_cast<int>(kWidth),
                  fitted ? 900 : static_cast<int>(kHeight));
    canvas.SetScalingMode(static_cast<CanvasScaling>(state.range(0)));
    canvas.show();
    const std::vector<uint8_t> pictures[] = {Picture(1), Picture(2)};
    size_t next = 0;
    for (auto _ : state) {
        slot->Offer(pictures[next].data(), kWidth, kHeight);
        next ^= 1;
        canvas.PresentPending();
        canvas.repaint();
        QApplication::sync();
    }
    state.SetLabel(fitted ? "fit to 1600x900" : "1:1");
}
BENCHMARK(BM_PresentPicture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pictures offered from another thread at the given pace; each paint that shows a newer
// picture is timed from the offer of that picture.
void BM_SinkToPaint(benchmark::State& state) {
    App();
    auto slot = std::make_shared<CanvasFrameSlot>();
    TimedCanvas canvas(slot, {});
    canvas.resize(1280, 720);
    canvas.show();
    QPointer<RemoteDesktopCanvasView> target(&canvas);
    slot->SetWake([target] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target] {
                if (target)
                    target->PresentPending();
            },
            Qt::QueuedConnection);
    });
    const auto interval = std::chrono::microseconds(1'000'000 / state.range(0));
    const std::vector<uint8_t> picture = Picture(3);
    double totalMs = 0;
    int64_t samples = 0;
    for (auto _ : state) {
        const int64_t before = canvas.lastPaintNs.load();
        const auto offered = Clock::now();
        std::thread producer([&] { slot->Offer(picture.data(), kWidth, kHeight); });
        producer.join();
        const auto deadline = offered + std::chrono::seconds(2);
        while (canvas.lastPaintNs.load() == before && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        totalMs += (canvas.lastPaintNs.load() - offered.time_since_epoch().count()) / 1e6;
        ++samples;
        std::this_thread::sleep_until(offered + interval);
    }
    state.counters["latency_ms"] = samples ? totalMs / samples : 0;
}
BENCHMARK(BM_SinkToPaint)
    ->Arg(30)
    ->Arg(60)
    ->Iterations(120)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_KeyPressToSocket(benchmark::State& state) {
    App();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    auto session = std::make_shared<velmor::ViewerSession>();
    session->socket = pair[0];
    session->channel = std::make_unique<velmor::SecureChannel>();
    velmor::SecureChannel host;
    std::thread handshake([&] { host.Handshake(pair[1], false, "DirectLanHost"); });
    session->channel->Handshake(pair[0], true, "CLIENT");
    handshake.join();
    velmor::RegisterSecureChannel(pair[0], session->channel.get());
    velmor::RegisterSecureChannel(pair[1], &host);
    session->authorised = true;
    session->streaming = true;
    velmor::SessionStreamReader reader(velmor::StreamReaderRole::kHost,
                                       velmor::ChannelReadExactly(pair[1]));

    auto slot = std::make_shared<CanvasFrameSlot>();
    RemoteDesktopCanvasView canvas(slot, [](uint32_t) { return uint32_t{'a'}; });
    canvas.SetSession(session);
    bool down = true;
    for (auto _ : state) {
        QKeyEvent key(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38,
                      0, 0);
        QApplication::sendEvent(&canvas, &key);
        if (!reader.ReadNext()) {
            state.SkipWithError("the host end did not read the packet");
            break;
        }
        down = !down;
    }
    canvas.SetSession(nullptr);
    velmor::UnregisterSecureChannel(pair[1]);
    velmor::UnregisterSecureChannel(pair[0]);
    session->CloseSocket();
    close(pair[1]);
}
BENCHMARK(BM_KeyPressToSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
