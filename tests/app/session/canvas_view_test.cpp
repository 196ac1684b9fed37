#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <thread>
#include <variant>

#include "app/session/remote_desktop_canvas_view.h"
#include "tests/app/session/canvas_test_support.h"
#include "tests/viewer/accepted_session.h"

namespace velmor::app {
namespace {

using test::EnsureOffscreenApplication;
using test::SolidPicture;

// A picture waiting untaken is not copied over: the producer keeps its newest and offers
// it again (a canvas short of CPU would never show the pictures in between).
TEST(CanvasFrameSlotTest, TakesNoPictureUntilTheCanvasTookTheLastAndWakesOnce) {
    CanvasFrameSlot slot;
    int wakes = 0;
    slot.SetWake([&] { ++wakes; });
    const auto first = SolidPicture(4, 2, 1, 0, 0);
    EXPECT_TRUE(slot.Offer(first.data(), 4, 2));
    for (uint8_t shade : {2, 3}) {
        const auto pixels = SolidPicture(4, 2, shade, 0, 0);
        EXPECT_FALSE(slot.Offer(pixels.data(), 4, 2)) << "the first still waits";
    }
    EXPECT_EQ(wakes, 1);
    auto taken = slot.Take();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->pixels[0], 1);
    EXPECT_FALSE(slot.Take().has_value());

    // Once taken, the next picture is taken and wakes again; an empty one is ignored.
    slot.Recycle(std::move(*taken));
    const auto next = SolidPicture(2, 2, 9, 0, 0);
    EXPECT_TRUE(slot.Offer(next.data(), 2, 2));
    slot.Offer(nullptr, 2, 2);
    slot.Offer(next.data(), 0, 2);
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(slot.Take()->width, 2u);
}

TEST(CanvasFrameSlotTest, PictureWaitingBeforeTheCanvasExistsWakesItOnAttach) {
    CanvasFrameSlot slot;
    const auto pixels = SolidPicture(2, 2, 5, 5, 5);
    slot.Offer(pixels.data(), 2, 2);
    int wakes = 0;
    slot.SetWake([&] { ++wakes; });
    EXPECT_EQ(wakes, 1);
}

// The producer behaves as the compositor does: each new picture replaces the one it
// holds, offered whenever the slot is free, and the newest is offered until taken.
TEST(CanvasFrameSlotTest, ProducerAndConsumerOnTwoThreadsNeverLoseTheLastPicture) {
    CanvasFrameSlot slot;
    std::atomic<int> wakes{0};
    slot.SetWake([&] { ++wakes; });
    constexpr uint16_t kPictures = 500;
    std::atomic<uint64_t> offered{0};
    const auto picture = [](uint16_t number) {
        // The picture's number in its first two bytes.
        auto pixels = SolidPicture(8, 8, 0, 0, 0);
        pixels[0] = static_cast<uint8_t>(number & 0xFF);
        pixels[1] = static_cast<uint8_t>(number >> 8);
        return pixels;
    };
    std::thread producer([&] {
        for (uint16_t i = 1; i <= kPictures; ++i) {
            if (slot.Offer(picture(i).data(), 8, 8))
                ++offered;
        }
        const auto newest = picture(kPictures);
        const auto deadline = std::chrono::steady_clock::now() + velmor::test::kHangLimit;
        while (!slot.Offer(newest.data(), 8, 8) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ++offered;
    });
    uint16_t last = 0;
    uint64_t taken = 0;
    const auto deadline = std::chrono::steady_clock::now() + velmor::test::kHangLimit;
    while (last != kPictures && std::chrono::steady_clock::now() < deadline) {
        if (auto got = slot.Take()) {
            const uint16_t number = static_cast<uint16_t>(got->pixels[0] | got->pixels[1] << 8);
            EXPECT_GE(number, last) << "pictures arrive newest last";
            last = number;
            ++taken;
            slot.Recycle(std::move(*got));
        }
        std::this_thread::yield();
    }
    producer.join();
    EXPECT_EQ(last, kPictures);
    // Every picture the slot copied reached the canvas.
    EXPECT_EQ(taken + (slot.Take() ? 1 : 0), offered.load());
}

// The canvas linked to a session accepted over a real encrypted loopback connection;
// what it sends is read at the host's end.
class CanvasViewTest : public velmor::test::AcceptedSessionTest {
  protected:
    void SetUp() override {
        AcceptedSessionTest::SetUp();
        EnsureOffscreenApplication();
        layout_ = new QVBoxLayout(&window_);
        layout_->setContentsMargins(0, 0, 0, 0);
        canvas_ = new RemoteDesktopCanvasView(frames_,
                                              {test::EvdevKeyNames, [this] { return locks_; }});
        other_ = new QPushButton(QStringLiteral("other"));
        other_->setFocusPolicy(Qt::StrongFocus);
        layout_->addWidget(canvas_);
        layout_->addWidget(other_);
        canvas_->setFixedSize(400, 200);
        canvas_->SetSession(session_);
        window_.show();
        QApplication::setActiveWindow(&window_);
        canvas_->setFocus();
        QApplication::processEvents();
    }

    void ShowPicture(uint32_t width, uint32_t height) {
        const auto pixels = SolidPicture(width, height, 0x10, 0x20, 0x30);
        frames_->Offer(pixels.data(), width, height);
        canvas_->PresentPending();
    }

    InputPacket NextInput() {
        // A key release goes out once its hold ends (the next event or a short timer).
        EXPECT_TRUE(QTest::qWaitFor([this] { return !canvas_->HoldsKeyRelease(); }, 5000));
        const SessionMessage message = ReadAtHost();
        const auto* packet = std::get_if<InputPacket>(&message.header);
        EXPECT_NE(packet, nullptr);
        return packet ? *packet : InputPacket{};
    }

    void Key(QEvent::Type type, int key, uint32_t scanCode, bool repeat = false,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier, ulong time = 0) {
        QKeyEvent event(type, key, modifiers, scanCode, 0, 0, QString(), repeat);
        event.setTimestamp(time);
        QApplication::sendEvent(canvas_, &event);
    }

    std::shared_ptr<CanvasFrameSlot> frames_ = std::make_shared<CanvasFrameSlot>();
    // This computer's locks; unknown until a test sets them.
    std::optional<platform::KeyLocks> locks_;
    test::OffscreenApplication application_;
    QWidget window_;
    QVBoxLayout* layout_ = nullptr;
    RemoteDesktopCanvasView* canvas_ = nullptr;
    QPushButton* other_ = nullptr;
};

TEST_F(CanvasViewTest, NoPointerInputBeforeTheFirstPictureThenMappedPositions) {
    QTest::mouseMove(canvas_, QPoint(10, 10));
    QTest::mousePress(canvas_, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseRelease(canvas_, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    ShowPicture(400, 200);
    QTest::mousePress(canvas_, Qt::RightButton, Qt::NoModifier, QPoint(200, 100));
    // The first thing the host sees is this press: nothing earlier went out.
    const InputPacket press = NextInput();
    EXPECT_EQ(press.msg, 0x204u);
    EXPECT_EQ(press.value, 2u);
    EXPECT_EQ(test::HostPixelOf(press.pointerOrValue, 400, 200), QPoint(200, 100));
    QTest::mouseRelease(canvas_, Qt::RightButton, Qt::NoModifier, QPoint(200, 100));
    EXPECT_EQ(NextInput().msg, 0x205u);
    for (const QEvent::Type type :
         {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonPress,
          QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, QPointF(0, 0), canvas_->mapToGlobal(QPointF(0, 0)), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(canvas_, &click);
    }
    // A double click is press, release, press, release.
    for (const uint32_t expected : {0x201u, 0x202u, 0x201u, 0x202u}) {
        const InputPacket packet = NextInput();
        EXPECT_EQ(packet.msg, expected);
        EXPECT_EQ(test::HostPixelOf(packet.pointerOrValue, 400, 200), QPoint(0, 0));
    }
}

TEST_F(CanvasViewTest, KeysGoAsUnshiftedPairsAndAutoRepeatReleasesAreDropped) {
    Key(QEvent::KeyPress, Qt::Key_Shift, 50);
    Key(QEvent::KeyPress, Qt::Key_Exclam, 10, false, Qt::ShiftModifier);
    Key(QEvent::KeyRelease, Qt::Key_Exclam, 10, false, Qt::ShiftModifier);
    Key(QEvent::KeyRelease, Qt::Key_Shift, 50);
    Key(QEvent::KeyPress, Qt::Key_A, 38);
    Key(QEvent::KeyRelease, Qt::Key_A, 38, true);
    Key(QEvent::KeyPress, Qt::Key_A, 38, true);
    Key(QEvent::KeyRelease, Qt::Key_A, 38);
    const std::pair<uint32_t, uint64_t> expected[] = {
        {0x100, 16}, {0x100, 49}, {0x101, 49}, {0x101, 16}, {0x100, 65}, {0x100, 65}, {0x101, 65},
    };
    for (const auto& [msg, key] : expected) {
        const InputPacket packet = NextInput();
        EXPECT_EQ(packet.msg, msg);
        EXPECT_EQ(packet.value, key);
    }
}

// Under load X's repeat release can reach Qt before its press, without the repeat mark.
// Such a release waits for the next event: the pair's press (marked, or made at the same
// X time) drops it; anything else lets it go out first.
TEST_F(CanvasViewTest, UnmarkedRepeatReleasesNeverReachTheHost) {
    struct Event {
        QEvent::Type type;
        uint32_t scanCode;  // 38 is A (65), 54 is C (67)
        bool repeat;
        ulong time;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<std::pair<uint32_t, uint64_t>> sent;
    };
    constexpr auto kDown = QEvent::KeyPress;
    constexpr auto kUp = QEvent::KeyRelease;
    const Case cases[] = {
        {"unmarked release, marked press",
         {{kDown, 38, false, 10},
          {kUp, 38, false, 20},
          {kDown, 38, true, 20},
          {kUp, 38, false, 30}},
         {{0x100, 65}, {0x100, 65}, {0x101, 65}}},
        {"unmarked release and press at one time",
         {{kDown, 38, false, 10},
          {kUp, 38, false, 20},
          {kDown, 38, false, 20},
          {kUp, 38, false, 30}},
         {{0x100, 65}, {0x100, 65}, {0x101, 65}}},
        {"a real release and a later press",
         {{kDown, 38, false, 10},
          {kUp, 38, false, 20},
          {kDown, 38, false, 90},
          {kUp, 38, false, 95}},
         {{0x100, 65}, {0x101, 65}, {0x100, 65}, {0x101, 65}}},
        {"another key's press at the same time",
         {{kDown, 38, false, 10},
          {kUp, 38, false, 20},
          {kDown, 54, false, 20},
          {kUp, 54, false, 30}},
         {{0x100, 65}, {0x101, 65}, {0x100, 67}, {0x101, 67}}},
        {"two keys let go one after the other",
         {{kDown, 38, false, 10},
          {kDown, 54, false, 11},
          {kUp, 38, false, 20},
          {kUp, 54, false, 21}},
         {{0x100, 65}, {0x100, 67}, {0x101, 65}, {0x101, 67}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Event& e : c.events)
            Key(e.type, e.scanCode == 38 ? Qt::Key_A : Qt::Key_C, e.scanCode, e.repeat,
                Qt::NoModifier, e.time);
        for (const auto& [msg, key] : c.sent) {
            const InputPacket packet = NextInput();
            EXPECT_EQ(packet.msg, msg);
            EXPECT_EQ(packet.value, key);
        }
    }
    // A release held when the pointer moves goes out before the move.
    ShowPicture(400, 200);
    Key(kDown, Qt::Key_A, 38);
    Key(kUp, Qt::Key_A, 38);
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), canvas_->mapToGlobal(QPointF(5, 5)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(canvas_, &move);
    EXPECT_EQ(NextInput().msg, 0x100u);
    EXPECT_EQ(NextInput().msg, 0x101u);
    EXPECT_EQ(NextInput().msg, 0x200u);
}

TEST_F(CanvasViewTest, FocusedCanvasTakesShortcutsAndTab) {
    int shortcutFired = 0;
    QShortcut copy(QKeySequence(Qt::CTRL | Qt::Key_C), &window_);
    QObject::connect(&copy, &QShortcut::activated, [&] { ++shortcutFired; });
    ASSERT_TRUE(canvas_->hasFocus());
    QTest::keyClick(canvas_, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(shortcutFired, 0);
    QTest::keyClick(canvas_, Qt::Key_Tab);
    QTest::keyClick(canvas_, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(canvas_->hasFocus());

    // Away from the canvas the window's shortcut works again.
    other_->setFocus();
    QTest::keyClick(other_, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(shortcutFired, 1);
}

// The host hears this computer's locks each time the canvas takes the keyboard (the
// focus back, the release key again), and only then: a lock may have changed meanwhile.
TEST_F(CanvasViewTest, TellsTheHostTheLocksEachTimeItTakesTheKeyboard) {
    locks_ = platform::KeyLocks{.capsLock = true};
    other_->setFocus();
    QApplication::processEvents();
    canvas_->setFocus();
    QApplication::processEvents();
    Key(QEvent::KeyPress, Qt::Key_A, 38);
    Key(QEvent::KeyRelease, Qt::Key_A, 38);
    locks_ = platform::KeyLocks{.numLock = true};
    Key(QEvent::KeyPress, Qt::Key_0, 19, false, Qt::ControlModifier | Qt::AltModifier);
    Key(QEvent::KeyPress, Qt::Key_0, 19, false, Qt::ControlModifier | Qt::AltModifier);
    Key(QEvent::KeyPress, Qt::Key_A, 38);
    const std::pair<uint32_t, uint64_t> expected[] = {
        {1249, kCapsLockOn}, {0x100, 65}, {0x101, 65}, {1249, kNumLockOn}, {0x100, 65},
    };
    for (const auto& [msg, value] : expected) {
        const InputPacket packet = NextInput();
        EXPECT_EQ(packet.msg, msg);
        EXPECT_EQ(packet.value, value);
    }
}

TEST_F(CanvasViewTest, LosingTheKeyboardReleasesHeldKeysAndButtons) {
    ShowPicture(400, 200);
    Key(QEvent::KeyPress, Qt::Key_Control, 37);
    QTest::mousePress(canvas_, Qt::LeftButton, Qt::NoModifier, QPoint(0, 0));
    EXPECT_EQ(NextInput().msg, 0x100u);
    EXPECT_EQ(NextInput().msg, 0x201u);
    other_->setFocus();
    QApplication::processEvents();
    // The button goes up first, the Control that modifies it last.
    EXPECT_EQ(NextInput().msg, 0x202u);
    const InputPacket keyUp = NextInput();
    EXPECT_EQ(keyUp.msg, 0x101u);
    EXPECT_EQ(keyUp.value, 17u);
    // The physical releases that follow send nothing more; the next press is new.
    Key(QEvent::KeyRelease, Qt::Key_Control, 37);
    canvas_->setFocus();
    Key(QEvent::KeyPress, Qt::Key_C, 54);
    const InputPacket next = NextInput();
    EXPECT_EQ(next.msg, 0x100u);
    EXPECT_EQ(next.value, 67u);
}

TEST_F(CanvasViewTest, DetachedCanvasSendsNothing) {
    ShowPicture(400, 200);
    Key(QEvent::KeyPress, Qt::Key_A, 38);
    EXPECT_EQ(NextInput().value, 65u);
    canvas_->SetSession(nullptr);
    // Unlinking let go of the held key first.
    const InputPacket release = NextInput();
    EXPECT_EQ(release.msg, 0x101u);
    Key(QEvent::KeyPress, Qt::Key_C, 54);
    QTest::mouseClick(canvas_, Qt::LeftButton);
    canvas_->SetSession(session_);
    Key(QEvent::KeyPress, Qt::Key_1, 10);
    EXPECT_EQ(NextInput().value, 49u);
}

TEST_F(CanvasViewTest, WheelSendsWholeNotches) {
    ShowPicture(400, 200);
    QWheelEvent down(QPointF(0, 0), QPointF(0, 0), QPoint(), QPoint(0, -360), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas_, &down);
    const InputPacket wheel = NextInput();
    EXPECT_EQ(wheel.msg, 0x20Au);
    EXPECT_EQ(wheel.value, 0xFE980000u);
    // A touchpad's pixels add up to a notch before anything is sent.
    QWheelEvent small(QPointF(0, 0), QPointF(0, 0), QPoint(0, 4), QPoint(0, 48), Qt::NoButton,
                      Qt::NoModifier, Qt::ScrollUpdate, false);
    QApplication::sendEvent(canvas_, &small);
    QWheelEvent more(QPointF(0, 0), QPointF(0, 0), QPoint(0, 7), QPoint(0, 84), Qt::NoButton,
                     Qt::NoModifier, Qt::ScrollUpdate, false);
    QApplication::sendEvent(canvas_, &more);
    const InputPacket notch = NextInput();
    EXPECT_EQ(notch.msg, 0x20Au);
    EXPECT_EQ(notch.value, 0x00780000u);
}

// A 1:1 picture larger than the view: the pointer resting at an edge pans it until the
// picture's own edge shows, and what is under the pointer then is the host's last pixel.
TEST_F(CanvasViewTest, PointerAtTheEdgeOfAOneToOnePicturePansToItsEdge) {
    ShowPicture(1000, 600);
    canvas_->SetScalingMode(CanvasScaling::kOneToOne);
    EXPECT_EQ(canvas_->PictureArea(), QRectF(-300, -200, 1000, 600));  // the middle first

    // Away from the edges nothing moves.
    QTest::mouseMove(canvas_, QPoint(200, 100));
    EXPECT_FALSE(canvas_->Panning());

    QTest::mouseMove(canvas_, QPoint(398, 198));
    EXPECT_TRUE(canvas_->Panning());
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return canvas_->PictureArea().bottomRight() == QPointF(400, 200); }, 10000))
        << canvas_->PictureArea().x() << "," << canvas_->PictureArea().y();
    QTest::mousePress(canvas_, Qt::LeftButton, Qt::NoModifier, QPoint(398, 198));
    InputPacket press;
    for (int i = 0; i < 400 && press.msg != 0x201u; ++i)
        press = NextInput();
    ASSERT_EQ(press.msg, 0x201u);
    EXPECT_EQ(test::HostPixelOf(press.pointerOrValue, 1000, 600), QPoint(998, 598));
    QTest::mouseRelease(canvas_, Qt::LeftButton, Qt::NoModifier, QPoint(398, 198));

    QTest::mouseMove(canvas_, QPoint(1, 1));
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return canvas_->PictureArea().topLeft() == QPointF(0, 0); }, 10000));

    // Fit shows it all: the edges do not pan.
    canvas_->SetScalingMode(CanvasScaling::kFit);
    const QRectF fitted = canvas_->PictureArea();
    QTest::mouseMove(canvas_, QPoint(398, 198));
    EXPECT_FALSE(canvas_->Panning());
    EXPECT_EQ(canvas_->PictureArea(), fitted);
}

}  // namespace
}  // namespace velmor::app
