#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <functional>
#include <vector>

#include "app/session/keyboard_here_note.h"
#include "app/session/remote_desktop_canvas_view.h"
#include "app/session/session_canvases.h"
#include "app/session/session_ended_banner.h"
#include "app/ui/text_drawing.h"
#include "platform/main_queue.h"
#include "protocol/notice_messages.h"
#include "protocol/screen_choice.h"
#include "tests/app/session/canvas_test_support.h"
#include "tests/app/session/fake_tabs_view.h"
#include "viewer/viewer_session.h"

namespace velmor::app {
namespace {

class SessionCanvasesTest : public ::testing::Test {
  protected:
    void SetUp() override { test::EnsureOffscreenApplication(); }

    std::shared_ptr<ViewerSession> Session(uint64_t id) {
        auto session = std::make_shared<ViewerSession>();
        session->id = id;
        return session;
    }

    // Attaches the session's canvas and shows it in a 720 x 520 window, below the tabs.
    RemoteDesktopCanvasView* AttachShown(const std::shared_ptr<ViewerSession>& session) {
        RemoteDesktopCanvasView* canvas = canvases_.Attach(session);
        if (canvas) {
            view_.parent.resize(720, 520);
            view_.parent.show();
            canvas->setGeometry(0, 46, 720, 474);
            canvas->show();
        }
        return canvas;
    }

    test::OffscreenApplication application_;
    test::FakeTabsView view_;
    std::vector<uint64_t> shown_;
    SessionCanvases canvases_{view_, test::EvdevKeyboard(), [this](uint64_t id) {
                                  shown_.push_back(id);
                                  view_.SetActiveTabId(id);
                              }};
};

TEST_F(SessionCanvasesTest, PictureFromBeforeTheJoinIsShownOnceTheCanvasExists) {
    const auto session = Session(7);
    ViewerSessionOutputs outputs = canvases_.OutputsFor(*session);
    const auto pixels = test::SolidPicture(16, 8, 1, 2, 3);
    outputs.present(pixels.data(), 16, 8);

    RemoteDesktopCanvasView* canvas = canvases_.Attach(session);
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(view_.CanvasFor(7), canvas);
    EXPECT_EQ(canvas->Session(), session);
    EXPECT_EQ(shown_, std::vector<uint64_t>{7});
    EXPECT_EQ(view_.raised, 1);
    // The wake-up goes through the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(canvas->HostWidth(), 16u);

    // A second join of the same session makes no second canvas.
    EXPECT_EQ(canvases_.Attach(session), nullptr);
}

// After Ctrl+Alt+0 the session's picture says, across its top, that the keyboard is
// back on this computer, until a click on the picture (or Ctrl+Alt+0 again) gives it
// to the session; the click reaches the picture through the line.
TEST_F(SessionCanvasesTest, ThePictureSaysWhileTheKeyboardIsBackOnThisComputer) {
    const auto session = Session(9);
    ViewerSessionOutputs outputs = canvases_.OutputsFor(*session);
    RemoteDesktopCanvasView* canvas = AttachShown(session);
    ASSERT_NE(canvas, nullptr);
    const auto note = canvas->findChild<KeyboardHereNote*>();
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isVisible());

    const auto releaseKey = [canvas] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_0, Qt::ControlModifier | Qt::AltModifier);
        QApplication::sendEvent(canvas, &press);
    };
    releaseKey();
    EXPECT_FALSE(canvas->KeyboardCaptured());
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->geometry(), QRect(0, 0, 720, KeyboardHereNote::kHeight));
    EXPECT_TRUE(note->testAttribute(Qt::WA_TransparentForMouseEvents));
    releaseKey();
    EXPECT_TRUE(canvas->KeyboardCaptured());
    EXPECT_FALSE(note->isVisible());

    releaseKey();
    ASSERT_TRUE(note->isVisible());
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(20, 10),
                      canvas->mapToGlobal(QPointF(20, 10)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(canvas, &click);
    EXPECT_TRUE(canvas->KeyboardCaptured());
    EXPECT_FALSE(note->isVisible());
}

TEST_F(SessionCanvasesTest, FailedDialLeavesNothingToAttach) {
    const auto session = Session(8);
    { ViewerSessionOutputs outputs = canvases_.OutputsFor(*session); }
    EXPECT_EQ(canvases_.Attach(session), nullptr);
    EXPECT_TRUE(view_.canvases.empty());
}

TEST_F(SessionCanvasesTest, DetachUnlinksAndReturnsToTheDashboardOnlyFromTheShownTab) {
    const auto first = Session(1);
    const auto second = Session(2);
    auto firstOutputs = canvases_.OutputsFor(*first);
    auto secondOutputs = canvases_.OutputsFor(*second);
    QPointer<RemoteDesktopCanvasView> firstCanvas = canvases_.Attach(first);
    canvases_.Attach(second);
    ASSERT_EQ(view_.activeTab, 2u);
    // The user closed both: no tab stays for them.
    first->closedHere = true;
    second->closedHere = true;

    canvases_.Detach(1);
    EXPECT_EQ(view_.activeTab, 2u);
    EXPECT_EQ(view_.CanvasFor(1), nullptr);
    ASSERT_TRUE(firstCanvas);
    EXPECT_EQ(firstCanvas->Session(), nullptr);

    canvases_.Detach(2);
    EXPECT_EQ(view_.activeTab, 0u);
    EXPECT_EQ(shown_.back(), 0u);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(firstCanvas);
}

// A session the user did not end keeps its tab, its title (the host's name and the ID it
// was reached by), its grey dot and its last picture, with a card over it that says why;
// the tab goes when the user closes it.
TEST_F(SessionCanvasesTest, ASessionLostWithoutTheUsersAskingKeepsItsTabToSaySo) {
    const auto session = Session(4);
    session->target = "10.0.0.9";
    session->dialledText = "123456789";
    session->SetPeerIdentity("Office PC", "");
    session->hostSilent = true;
    auto outputs = canvases_.OutputsFor(*session);
    QPointer<RemoteDesktopCanvasView> canvas = canvases_.Attach(session);
    ASSERT_TRUE(canvas);

    canvases_.Detach(4);
    EXPECT_EQ(view_.activeTab, 4u) << "the tab stays shown";
    EXPECT_EQ(view_.CanvasFor(4), canvas);
    EXPECT_EQ(canvas->Session(), nullptr) << "an ended tab sends nothing";
    EXPECT_EQ(view_.endedTabs, (std::map<uint64_t, std::string>{{4, "Office PC (123 456 789)"}}));
    const auto banners = canvas->findChildren<SessionEndedBanner*>();
    ASSERT_EQ(banners.size(), 1);
    EXPECT_EQ(banners[0]->Headline(), "Connection to Office PC lost");
    EXPECT_EQ(banners[0]->geometry(), canvas->rect());

    canvases_.CloseEndedTab(99);  // no such tab: nothing happens
    EXPECT_EQ(view_.CanvasFor(4), canvas);
    canvases_.CloseEndedTab(4);
    EXPECT_TRUE(view_.endedTabs.empty());
    EXPECT_EQ(view_.CanvasFor(4), nullptr);
    EXPECT_EQ(view_.activeTab, 0u);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(canvas);
}

// A host with a long name: the card over an ended tab grows to hold its words, so every
// ending shows whole, its headline and what is left to do alike.
TEST_F(SessionCanvasesTest, TheEndedCardShowsEveryWordOfALongHostName) {
    const struct {
        const char* name;
        std::function<void(ViewerSession&)> end;
    } endings[] = {
        {"silent", [](ViewerSession& s) { s.hostSilent = true; }},
        {"stalled here", [](ViewerSession& s) { s.ownStallMs = 20000; }},
        {"closed without a word", [](ViewerSession&) {}},
        {"host quitting",
         [](ViewerSession& s) {
             s.remoteEnding = true;
             s.endingReason = kSessionEndingHostQuitting;
         }},
        {"host ended it", [](ViewerSession& s) { s.remoteEnding = true; }},
    };
    uint64_t id = 20;
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        const auto session = Session(++id);
        session->target = "10.0.0.9";
        session->SetPeerIdentity("Reception desk on the second floor of the north building",
                                 "Northwind Traders International Holdings");
        ending.end(*session);
        auto outputs = canvases_.OutputsFor(*session);
        RemoteDesktopCanvasView* canvas = AttachShown(session);
        ASSERT_NE(canvas, nullptr);
        canvases_.Detach(id);
        const auto banners = canvas->findChildren<SessionEndedBanner*>();
        ASSERT_EQ(banners.size(), 1);
        std::vector<std::pair<QString, bool>> drawn;
        ui::SetTextFitWitness([&](const QString& text, const ui::Rect&, bool whole) {
            drawn.emplace_back(text, whole);
        });
        banners[0]->grab();
        ui::SetTextFitWitness(nullptr);
        ASSERT_EQ(drawn.size(), 2u) << "a headline and what is left to do";
        for (const auto& [text, whole] : drawn)
            EXPECT_TRUE(whole) << "cut: " << text.toStdString();
        canvases_.CloseEndedTab(id);
    }
}

// A meeting's tab goes when the meeting does, however it ended: the guest is back on the
// dashboard.
TEST_F(SessionCanvasesTest, AMeetingsTabGoesWithTheMeeting) {
    const auto session = Session(6);
    session->meeting = true;
    auto outputs = canvases_.OutputsFor(*session);
    QPointer<RemoteDesktopCanvasView> canvas = canvases_.Attach(session);
    ASSERT_TRUE(canvas);

    canvases_.Detach(6);
    EXPECT_TRUE(view_.endedTabs.empty());
    EXPECT_EQ(view_.CanvasFor(6), nullptr);
    EXPECT_EQ(view_.activeTab, 0u);
}

// The host cannot read its display: the tab says why, whole, across the black where the
// picture would be, and a picture that comes after all takes its place.
TEST_F(SessionCanvasesTest, TheTabSaysWhyTheHostsPictureCannotCome) {
    const auto session = Session(5);
    ViewerSessionOutputs outputs = canvases_.OutputsFor(*session);
    RemoteDesktopCanvasView* canvas = AttachShown(session);
    ASSERT_NE(canvas, nullptr);
    const auto lit = [canvas] {
        const QImage shot = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int count = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x)
                count += shot.pixel(x, y) != qRgb(0, 0, 0) ? 1 : 0;
        }
        return count;
    };
    ASSERT_EQ(lit(), 0) << "before anything is said the view is black";

    const std::string why =
        "The screen of Office PC cannot be read, so no picture comes: its X screen has a "
        "colour depth that cannot be captured (only depth-24 and depth-32 screens can be).";
    ASSERT_TRUE(outputs.sinks.hostScreenUnreadable) << "the session has no route to its tab";
    outputs.sinks.hostScreenUnreadable(why);
    platform::PumpMainQueue();
    EXPECT_EQ(canvas->NoPictureReason(), QString::fromStdString(why));
    std::vector<bool> whole;
    ui::SetTextFitWitness([&](const QString& text, const ui::Rect&, bool fits) {
        if (text == QString::fromStdString(why))
            whole.push_back(fits);
    });
    EXPECT_GT(lit(), 0) << "the words are drawn";
    ui::SetTextFitWitness(nullptr);
    EXPECT_EQ(whole, std::vector<bool>{true}) << "drawn once, every line inside the view";

    const auto pixels = test::SolidPicture(16, 8, 40, 80, 120);
    outputs.present(pixels.data(), 16, 8);
    QCoreApplication::processEvents();
    const QImage shot = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (const QPoint at : {QPoint(360, 237), QPoint(100, 237), QPoint(620, 237)})
        EXPECT_EQ(shot.pixel(at), qRgb(120, 80, 40)) << "the picture, not the words, at " << at.x();
}

// The host's word of its shown screen's size reaches the session's canvas, whose 1:1
// view then says the picture's scale.
TEST_F(SessionCanvasesTest, TheHostsScreenSizeReachesTheOneToOneView) {
    const auto session = Session(4);
    ViewerSessionOutputs outputs = canvases_.OutputsFor(*session);
    RemoteDesktopCanvasView* canvas = AttachShown(session);
    ASSERT_NE(canvas, nullptr);
    std::vector<QString> said;
    QObject::connect(canvas, &RemoteDesktopCanvasView::OneToOneScaleChanged,
                     [&said](const QString& line) { said.push_back(line); });
    canvas->SetScalingMode(CanvasScaling::kOneToOne);
    (void)canvas->TakeOneToOneLine();
    const auto pixels = test::SolidPicture(3072, 1728, 1, 2, 3);
    outputs.present(pixels.data(), 3072, 1728);
    QCoreApplication::processEvents();
    ASSERT_EQ(canvas->HostWidth(), 3072u);
    EXPECT_TRUE(said.empty()) << "the host has not said its screen yet";

    session->hostScreenSize = EncodeHostScreenSize({5120, 2880});
    ASSERT_TRUE(outputs.sinks.hostScreenSize) << "the session has no route to its tab";
    outputs.sinks.hostScreenSize();
    platform::PumpMainQueue();
    EXPECT_EQ(said, std::vector<QString>{"[*] View: 1:1 pixel for pixel of the picture the host "
                                         "sends, scaled to 60 % of its 5120x2880 screen."});
}

TEST_F(SessionCanvasesTest, CursorPacketsReachTheirSessionsCanvas) {
    const auto session = Session(3);
    auto outputs = canvases_.OutputsFor(*session);
    RemoteDesktopCanvasView* canvas = canvases_.Attach(session);
    ASSERT_NE(canvas, nullptr);
    std::vector<uint8_t> shape{'1'};
    const uint8_t header[] = {5,  0, 0, 0, 0, 0, 0, 0,  // id 5
                              2,  0, 2, 0,              // 2 x 2
                              9,  0, 0, 0,              // hot spot (9, 0), clamped to x = 1
                              16, 0, 0, 0, 4, 0, 0, 0};
    shape.insert(shape.end(), std::begin(header), std::end(header));
    for (int i = 0; i < 4; ++i)
        shape.insert(shape.end(), {0, 0, 255, 255});
    shape.resize(shape.size() + 4);
    outputs.sinks.cursorPacket(shape);
    platform::PumpMainQueue();
    EXPECT_EQ(canvas->EffectiveCursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(canvas->EffectiveCursor().hotSpot(), QPoint(1, 0));

    // Hidden by the host: the arrow, not nothing.
    canvas->ProcessCursorPacket(std::vector<uint8_t>{'2', 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(canvas->EffectiveCursor().shape(), Qt::ArrowCursor);
    canvas->ProcessCursorPacket(std::vector<uint8_t>{'0', 1, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(canvas->EffectiveCursor().shape(), Qt::BitmapCursor);
    // An unknown shape shows the arrow until the host defines it.
    canvas->ProcessCursorPacket(std::vector<uint8_t>{'0', 1, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(canvas->EffectiveCursor().shape(), Qt::ArrowCursor);
    // A malformed packet changes nothing.
    canvas->ProcessCursorPacket(std::vector<uint8_t>{'1', 1, 2});
    EXPECT_EQ(canvas->EffectiveCursor().shape(), Qt::ArrowCursor);
}

}  // namespace
}  // namespace velmor::app
