// The remote desktop canvas under a private Xvfb with the xcb platform: the cost of
// showing one 1920x1080 picture (take from the slot, repaint at 1:1 and fitted), the
// time from the present sink to the painted picture at 30 and 60 pictures a second, and
// from a key press on the canvas to its input packet read at the host's end of the
// encrypted connection. Each has a peer measured in the same run: a plain widget that
// only draws the picture, the same wake-up repainting that plain widget, and the same
// packet sent straight through the session.

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/session/canvas_frame_slot.h"
#include "app/session/remote_desktop_canvas_view.h"
#include "foundation/crypto/secure_channel.h"
#include "protocol/input_packet.h"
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

// Notes when the last paint of a widget ended.
template <typename Widget>
class Timed : public Widget {
  public:
    using Widget::Widget;
    std::atomic<int64_t> lastPaintNs{0};

  protected:
    void paintEvent(QPaintEvent* event) override {
        Widget::paintEvent(event);
        lastPaintNs = Clock::now().time_since_epoch().count();
    }
};

using TimedCanvas = Timed<RemoteDesktopCanvasView>;

// The peer of the canvas: a widget that draws the newest picture it was handed, at 1:1
// or scaled to its size, and nothing else.
class PlainPictureWidget : public QWidget {
  public:
    PlainPictureWidget() { setAttribute(Qt::WA_OpaquePaintEvent); }
    void Show(const uint8_t* pixels) {
        picture_ = QImage(pixels, kWidth, kHeight, kWidth * 4, QImage::Format_RGB32);
    }
    bool fitted = false;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (fitted)
            p.drawImage(rect(), picture_);
        else
            p.drawImage(0, 0, picture_);
    }

  private:
    QImage picture_;
};

using TimedPlainWidget = Timed<PlainPictureWidget>;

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

// The peer: the same pictures repainted by a widget that only draws them.
void BM_PlainWidgetPicture(benchmark::State& state) {
    App();
    PlainPictureWidget widget;
    widget.fitted = state.range(0) != 0;
    widget.resize(widget.fitted ? 1600 : static_cast<int>(kWidth),
                  widget.fitted ? 900 : static_cast<int>(kHeight));
    widget.show();
    const std::vector<uint8_t> pictures[] = {Picture(1), Picture(2)};
    size_t next = 0;
    for (auto _ : state) {
        widget.Show(pictures[next].data());
        next ^= 1;
        widget.repaint();
        QApplication::sync();
    }
    state.SetLabel(widget.fitted ? "fit to 1600x900" : "1:1");
}
BENCHMARK(BM_PlainWidgetPicture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Offers a picture at `interval` from another thread for each iteration, runs `offer` on
// that thread, and waits (bounded) for the widget's next paint; the mean time from the
// offer to the end of that paint is the latency counter.
template <typename Widget, typename Offer>
void TimeOfferToPaint(benchmark::State& state, Widget& widget, Offer offer) {
    const auto interval = std::chrono::microseconds(1'000'000 / state.range(0));
    double totalMs = 0;
    int64_t samples = 0;
    for (auto _ : state) {
        const int64_t before = widget.lastPaintNs.load();
        const auto offered = Clock::now();
        std::thread producer(offer);
        producer.join();
        const auto deadline = offered + std::chrono::seconds(2);
        while (widget.lastPaintNs.load() == before && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        totalMs += (widget.lastPaintNs.load() - offered.time_since_epoch().count()) / 1e6;
        ++samples;
        std::this_thread::sleep_until(offered + interval);
    }
    state.counters["latency_ms"] = samples ? totalMs / samples : 0;
}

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
    const std::vector<uint8_t> picture = Picture(3);
    TimeOfferToPaint(state, canvas, [&] { slot->Offer(picture.data(), kWidth, kHeight); });
}
BENCHMARK(BM_SinkToPaint)
    ->Arg(30)
    ->Arg(60)
    ->Iterations(120)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The peer: the same queued wake-up asking a plain widget to repaint the same picture
// scaled to the same size.
void BM_PlainWakeToPaint(benchmark::State& state) {
    App();
    TimedPlainWidget widget;
    widget.fitted = true;
    widget.resize(1280, 720);
    widget.show();
    const std::vector<uint8_t> picture = Picture(3);
    QPointer<TimedPlainWidget> target(&widget);
    TimeOfferToPaint(state, widget, [&] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target, &picture] {
                if (target) {
                    target->Show(picture.data());
                    target->update();
                }
            },
            Qt::QueuedConnection);
    });
}
BENCHMARK(BM_PlainWakeToPaint)
    ->Arg(30)
    ->Arg(60)
    ->Iterations(120)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A viewer session joined to the host's end by an encrypted connection over a socket
// pair; the host's end reads what the viewer sends, giving up after two seconds.
class EncryptedLink {
  public:
    EncryptedLink() {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair_) != 0)
            return;
        const timeval limit{2, 0};
        setsockopt(pair_[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        session->socket = pair_[0];
        auto channel = std::make_unique<velmor::SecureChannel>();
        std::thread handshake([&] { host_.Handshake(pair_[1], false, "DirectLanHost"); });
        channel->Handshake(pair_[0], true, "CLIENT");
        handshake.join();
        session->Attach(std::move(channel));
        session->authorised = true;
        session->streaming = true;
        reader_ = std::make_unique<velmor::SessionStreamReader>(velmor::StreamReaderRole::kHost,
                                                                velmor::ChannelReadExactly(host_));
    }
    ~EncryptedLink() {
        if (!reader_)
            return;
        session->CloseSocket();
        close(pair_[1]);
    }
    EncryptedLink(const EncryptedLink&) = delete;
    EncryptedLink& operator=(const EncryptedLink&) = delete;

    bool Ready() const { return reader_ != nullptr; }
    // The next message at the host's end; false when none came.
    bool HostReads() { return static_cast<bool>(reader_->ReadNext()); }

    std::shared_ptr<velmor::ViewerSession> session = std::make_shared<velmor::ViewerSession>();

  private:
    int pair_[2] = {-1, -1};
    velmor::SecureChannel host_;
    std::unique_ptr<velmor::SessionStreamReader> reader_;
};

// From a key press on the canvas to its packet read at the host's end. The release is
// held by the canvas until no repeat follows it, so it is sent and read between the
// timed presses.
void BM_KeyPressToSocket(benchmark::State& state) {
    App();
    EncryptedLink link;
    if (!link.Ready()) {
        state.SkipWithError("no encrypted link");
        return;
    }
    auto slot = std::make_shared<CanvasFrameSlot>();
    // Every key is the one in A's place on an evdev keyboard.
    RemoteDesktopCanvasView canvas(slot,
                                   {[](uint32_t) { return std::vector<std::string>{"AC01"}; }, {}});
    canvas.SetSession(link.session);
    uint64_t time = 0;
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0, 0);
        press.setTimestamp(++time);
        QApplication::sendEvent(&canvas, &press);
        if (!link.HostReads()) {
            state.SkipWithError("the host end did not read the press");
            break;
        }
        state.PauseTiming();
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0, 0);
        release.setTimestamp(time);
        QApplication::sendEvent(&canvas, &release);
        std::this_thread::sleep_for(std::chrono::milliseconds(35));
        QCoreApplication::processEvents();
        const bool released = link.HostReads();
        state.ResumeTiming();
        if (!released) {
            state.SkipWithError("the host end did not read the release");
            break;
        }
    }
    canvas.SetSession(nullptr);
}
BENCHMARK(BM_KeyPressToSocket)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The peer: the same key packet sent straight through the session.
void BM_KeyPacketToSocket(benchmark::State& state) {
    EncryptedLink link;
    if (!link.Ready()) {
        state.SkipWithError("no encrypted link");
        return;
    }
    bool down = true;
    for (auto _ : state) {
        velmor::InputPacket key;
        key.msg = static_cast<uint32_t>(down ? velmor::InputMessage::KeyDown
                                             : velmor::InputMessage::KeyUp);
        key.value = 0x41;  // the A key's code
        down = !down;
        if (!link.session->SendPacket(key) || !link.HostReads()) {
            state.SkipWithError("the host end did not read the packet");
            break;
        }
    }
}
BENCHMARK(BM_KeyPacketToSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
