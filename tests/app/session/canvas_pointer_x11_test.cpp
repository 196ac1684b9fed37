// A's pointer on the screen pixel that shows one of B's pixels puts B's pointer on that
// pixel: a 1:1 canvas on A's X server, fed by real pointer motion, its moves read at the
// host's end and injected by the host's own input path into B's X server, whose pointer
// the test asks where it is.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QTest>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "app/session/remote_desktop_canvas_view.h"
#include "host/remote_input_injection.h"
#include "platform/guarded_screen_areas.h"
#include "platform/input_injector.h"
#include "tests/app/session/canvas_test_support.h"
#include "tests/support/hang_limit.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_requirements.h"
#include "tests/support/x11_screen_pixels.h"
#include "tests/support/x11_test_client.h"
#include "tests/support/xvfb_server.h"
#include "tests/viewer/accepted_session.h"

namespace velmor::app {
namespace {

constexpr int kWaitLimitMs = static_cast<int>(
    std::chrono::duration_cast<std::chrono::milliseconds>(velmor::test::kHangLimit).count());

// B's screen: neither side a multiple of the ratios, nor of 2.
constexpr int kHostWidth = 301;
constexpr int kHostHeight = 171;
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
constexpr QSize kCanvasSize{400, 240};

// Each of B's pixels in a colour of its own, none of them black like the canvas's
// margins.
QRgb ColourOf(int x, int y) {
    return qRgb(x & 0xFF, y & 0xFF, 0x80 | (x >> 8) | ((y >> 8) << 2));
}

std::vector<uint8_t> NumberedPicture() {
    std::vector<uint8_t> pixels;
    pixels.reserve(size_t{kHostWidth} * kHostHeight * 4);
    for (int y = 0; y < kHostHeight; ++y) {
        for (int x = 0; x < kHostWidth; ++x) {
            const QRgb c = ColourOf(x, y);
            pixels.insert(pixels.end(),
                          {static_cast<uint8_t>(qBlue(c)), static_cast<uint8_t>(qGreen(c)),
                           static_cast<uint8_t>(qRed(c)), 0});
        }
    }
    return pixels;
}

// Where the canvas lies: a window of its own at the screen's corner, or a child at an
// odd offset in a window at an odd place, as below a tab strip.
struct Placement {
    const char* name;
    QPoint window;
    QPoint canvas;
};

struct PointerCase {
    const char* scaleFactor;
    Placement placement;
};

void PrintTo(const PointerCase& c, std::ostream* out) {
    *out << "QT_SCALE_FACTOR " << c.scaleFactor << ", " << c.placement.name;
}

std::string CaseName(const ::testing::TestParamInfo<PointerCase>& info) {
    std::string scale = info.param.scaleFactor;
    for (char& c : scale)
        c = c == '.' ? '_' : c;
    return std::string("Scale") + scale + info.param.placement.name;
}

// Counts the pointer moves the canvas is given and keeps where in its window the last
// one was.
class MoveCounter : public QObject {
  public:
    size_t moves = 0;
    QPointF lastInWindow;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseMove) {
            ++moves;
            lastInWindow = static_cast<QMouseEvent*>(event)->scenePosition();
        }
        return false;
    }
};

class CanvasPointerX11Test : public velmor::test::AcceptedSessionTest,
                             public ::testing::WithParamInterface<PointerCase> {
  protected:
    void SetUp() override {
        AcceptedSessionTest::SetUp();
        ASSERT_TRUE(hostScreen_.Started());
        // The host's injector connects to $DISPLAY on first use: B's, before A's server
        // takes $DISPLAY over.
        hostInjector_ = platform::CreateX11InputInjector();
        injection_ =
            std::make_unique<RemoteInputInjection>(*hostInjector_, guarded_, recorded_.journal);
        injection_->PrimePermission();
        ASSERT_TRUE(injection_->Accepted());
        hostPointer_ = std::make_unique<velmor::test::X11TestClient>(hostScreen_.Display());
        ASSERT_TRUE(hostPointer_->Connected());

        viewerScreen_ = std::make_unique<velmor::test::XvfbServer>(kScreenWidth, kScreenHeight);
        ASSERT_TRUE(viewerScreen_->Started());
        viewerPointer_ = std::make_unique<velmor::test::X11TestClient>(viewerScreen_->Display());
        ASSERT_TRUE(viewerPointer_->Connected());
        platform_ = std::make_unique<velmor::test::ScopedEnv>("QT_QPA_PLATFORM", "xcb");
        scale_ =
            std::make_unique<velmor::test::ScopedEnv>("QT_SCALE_FACTOR", GetParam().scaleFactor);
        application_ = std::make_unique<QApplication>(argc_, argv_);

        window_ = std::make_unique<QWidget>();
        window_->move(GetParam().placement.window);
        const QPoint canvasEnd = GetParam().placement.canvas + QPoint(13, 11);
        window_->resize(kCanvasSize + QSize(canvasEnd.x(), canvasEnd.y()));
        canvas_ = new RemoteDesktopCanvasView(frames_, test::EvdevKeyboard(), window_.get());
        canvas_->setGeometry(QRect(GetParam().placement.canvas, kCanvasSize));
        canvas_->SetScalingMode(CanvasScaling::kOneToOne);
        canvas_->SetSession(session_);
        canvas_->installEventFilter(&moves_);
        const auto pixels = NumberedPicture();
        frames_->Offer(pixels.data(), kHostWidth, kHostHeight);
        canvas_->PresentPending();
        window_->show();
        ratio_ = canvas_->devicePixelRatioF();
        ASSERT_DOUBLE_EQ(ratio_, std::stod(GetParam().scaleFactor));
    }

    void TearDown() override {
        window_.reset();
        application_.reset();
        injection_.reset();
        hostInjector_.reset();
        AcceptedSessionTest::TearDown();
    }

    // Where B's pixel (0, 0) shows on A's screen, once the canvas shows B's picture; the
    // whole picture must show there pixel for pixel.
    std::optional<QPoint> PictureOnScreen() {
        std::optional<QPoint> origin;
        std::vector<uint8_t> screen;
        const auto at = [&](int x, int y) {
            const uint8_t* p = screen.data() + (size_t(y) * kScreenWidth + x) * 4;
            return qRgb(p[2], p[1], p[0]);
        };
        (void)QTest::qWaitFor(
            [&] {
                screen = velmor::test::ReadScreenPixels(viewerScreen_->Display(), kScreenWidth,
                                                        kScreenHeight);
                for (int y = 0; y < kScreenHeight && !screen.empty(); ++y) {
                    for (int x = 0; x < kScreenWidth; ++x) {
                        if (at(x, y) == ColourOf(0, 0)) {
                            origin = QPoint(x, y);
                            return true;
                        }
                    }
                }
                return false;
            },
            kWaitLimitMs);
        if (!origin)
            return std::nullopt;
        for (int y = 0; y < kHostHeight; ++y) {
            for (int x = 0; x < kHostWidth; ++x) {
                const QPoint on = *origin + QPoint(x, y);
                if (on.x() >= kScreenWidth || on.y() >= kScreenHeight ||
                    at(on.x(), on.y()) != ColourOf(x, y)) {
                    ADD_FAILURE() << "B's pixel " << x << "," << y << " is not at " << on.x() << ","
                                  << on.y() << " of A's screen";
                    return std::nullopt;
                }
            }
        }
        return origin;
    }

    // Puts A's pointer on its screen pixel `at`, passes every move the canvas sent on to
    // B's input path and returns where B's pointer is then.
    QPoint MoveViewerPointer(QPoint at) {
        viewerPointer_->WarpPointer(at.x(), at.y());
        // Qt gives a window's pointer positions exactly, in its own pixels over the ratio.
        const std::pair<int, int> window = viewerPointer_->WindowOrigin(window_->winId());
        const bool arrived = QTest::qWaitFor(
            [&] {
                return moves_.moves > movesPassedOn_ &&
                       std::abs(moves_.lastInWindow.x() * ratio_ + window.first - at.x()) < 0.01 &&
                       std::abs(moves_.lastInWindow.y() * ratio_ + window.second - at.y()) < 0.01;
            },
            kWaitLimitMs);
        EXPECT_TRUE(arrived) << "the canvas was not given the move to " << at.x() << "," << at.y();
        while (arrived && movesPassedOn_ < moves_.moves && !HasFailure()) {
            const SessionMessage message = ReadAtHost();
            const auto* packet = std::get_if<InputPacket>(&message.header);
            EXPECT_NE(packet, nullptr);
            if (packet == nullptr || packet->msg != static_cast<uint32_t>(InputMessage::MouseMove))
                continue;
            injection_->Inject(*packet, 1, remotePointer_);
            ++movesPassedOn_;
        }
        // A round trip on the injector's connection: B's server has taken its motion.
        (void)hostInjector_->Geometry();
        const auto [x, y] = hostPointer_->PointerPosition();
        return {x, y};
    }

    velmor::test::XvfbServer hostScreen_{kHostWidth, kHostHeight};
    std::unique_ptr<platform::InputInjector> hostInjector_;
    prompts::GuardedScreenAreas guarded_;
    std::unique_ptr<RemoteInputInjection> injection_;
    RemotePointer remotePointer_;
    std::unique_ptr<velmor::test::X11TestClient> hostPointer_;
    std::unique_ptr<velmor::test::XvfbServer> viewerScreen_;
    std::unique_ptr<velmor::test::X11TestClient> viewerPointer_;
    std::unique_ptr<velmor::test::ScopedEnv> platform_;
    std::unique_ptr<velmor::test::ScopedEnv> scale_;
    int argc_ = 1;
    char name_[16] = "canvas-pointer";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
    std::shared_ptr<CanvasFrameSlot> frames_ = std::make_shared<CanvasFrameSlot>();
    std::unique_ptr<QWidget> window_;
    RemoteDesktopCanvasView* canvas_ = nullptr;
    MoveCounter moves_;
    size_t movesPassedOn_ = 0;
    double ratio_ = 1;
};

// Every edge and corner of B's screen and a few pixels between; from each, a move of one
// pixel inwards along each axis arrives as that one pixel.
TEST_P(CanvasPointerX11Test, APointerOnThePixelThatShowsBsPixelPutsBsPointerOnIt) {
    const std::optional<QPoint> origin = PictureOnScreen();
    ASSERT_TRUE(origin.has_value()) << "B's picture is not on A's screen 1:1";
    const int columns[] = {0, 1, 100, 150, kHostWidth - 2, kHostWidth - 1};
    const int rows[] = {0, 1, 85, 120, kHostHeight - 2, kHostHeight - 1};
    std::ostringstream misses;
    for (const int y : rows) {
        for (const int x : columns) {
            const QPoint target(x, y);
            const QPoint inwards(x < kHostWidth / 2 ? 1 : -1, y < kHostHeight / 2 ? 1 : -1);
            for (const QPoint& pixel : {target, target + QPoint(inwards.x(), 0), target + inwards,
                                        target + QPoint(0, inwards.y())}) {
                const QPoint landed = MoveViewerPointer(*origin + pixel);
                if (HasFailure())
                    return;
                if (landed != pixel) {
                    misses << " (" << pixel.x() << "," << pixel.y() << ")->(" << landed.x() << ","
                           << landed.y() << ")";
                }
            }
        }
    }
    EXPECT_TRUE(misses.str().empty()) << "B's pointer missed:" << misses.str();
}

const Placement kCorner{"AtTheCorner", {0, 0}, {0, 0}};
const Placement kBelowAStrip{"BelowAStrip", {31, 17}, {7, 45}};

INSTANTIATE_TEST_SUITE_P(
    ScaleFactors, CanvasPointerX11Test,
    ::testing::Values(PointerCase{"1", kCorner}, PointerCase{"1", kBelowAStrip},
                      PointerCase{"1.5", kCorner}, PointerCase{"1.5", kBelowAStrip},
                      PointerCase{"2", kCorner}, PointerCase{"2", kBelowAStrip}),
    CaseName);

}  // namespace
}  // namespace velmor::app
