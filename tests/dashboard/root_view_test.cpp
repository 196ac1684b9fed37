#include <gtest/gtest.h>

#include <set>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QWheelEvent>

#include "app/dashboard/control_ids.h"
#include "app/dashboard/dashboard_frame.h"
#include "app/dashboard/root_view.h"
#include "app/dashboard/row_list_view.h"
#include "foundation/settings.h"
#include "host/host_connections.h"
#include "host/hosted_sessions.h"
#include "host/peer_lockout.h"
#include "host/temporary_access_code.h"
#include "media/call_media_decoder.h"
#include "media/call_state.h"
#include "tests/dashboard/data_folder_stores.h"
#include "tests/dashboard/recording_delegate.h"
#include "tests/dashboard/text_recorder.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "tests/ui/ui_test_support.h"
#include "viewer/viewer_session_registry.h"

namespace velmor::app {
namespace {

using ui::Pane;

QPointF CentreOnScreen(const ui::Rect& r) {
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void Press(QWidget& widget, QPointF at) {
    QMouseEvent event(QEvent::MouseButtonPress, at, widget.mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

void Key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    ASSERT_NE(target, nullptr);
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &event);
}

// A root view in a shown window of a temporary home, with a recording owner.
class RootViewTest : public ::testing::Test {
  protected:
    RootViewTest() {
        view_.SetOwner(&owner_);
        view_.resize(1080, 720);
        view_.show();
        QApplication::setActiveWindow(&view_);
        view_.Relayout();
    }

    void ShowPane(Pane pane) {
        view_.Model().pane = pane;
        view_.Relayout();
    }

    // Adds `count` streaming sessions, ids from `nextId` up, each named `name` and its id
    // and dialled by an ID of its own; returns their ids.
    std::vector<uint64_t> AddStreamingSessions(int count, uint64_t& nextId,
                                               const std::string& name) {
        std::vector<uint64_t> ids;
        for (int i = 0; i < count; ++i) {
            auto session = std::make_shared<ViewerSession>();
            session->id = ++nextId;
            session->target = "10.0.0." + std::to_string(i + 1);
            session->dialledText = std::to_string(100000000 + nextId);
            session->SetPeerIdentity(name + std::to_string(nextId), "");
            session->streaming = true;
            sessions_.Add(session);
            ids.push_back(session->id);
        }
        return ids;
    }

    // Every text the view and its children draw, joined in drawing order.
    QString Render() {
        test::TextRecorder recorder(view_.width(), view_.height());
        view_.render(&recorder, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        return recorder.All();
    }

    bool applicationReady_ = (ui::test::EnsureApplication(), true);
    test::TempHome home_;
    test::RecordingDelegate owner_;
    test::DataFolderStores stores_;
    ViewerSessionRegistry sessions_;
    VelmorRootView view_{sessions_, stores_.Stores()};
};

TEST_F(RootViewTest, NativeChildrenShowOnlyOnTheirPaneAndHideUnderTheConnectCard) {
    const ui::DashboardLayout d = view_.ComputedLayout();
    EXPECT_TRUE(view_.DialField()->isVisible());
    const QRect dial = view_.DialField()->geometry();
    EXPECT_TRUE(QRectF(d.dialField.left, d.dialField.top, d.dialField.Width(), d.dialField.Height())
                    .contains(QRectF(dial)));
    EXPECT_FALSE(view_.ActivityText()->isVisible());
    ShowPane(Pane::kActivity);
    EXPECT_FALSE(view_.DialField()->isVisible());
    EXPECT_TRUE(view_.ActivityText()->isVisible());
    ShowPane(Pane::kDashboard);
    view_.Model().connectPhase = 2;
    view_.Relayout();
    EXPECT_FALSE(view_.DialField()->isVisible());
    EXPECT_FALSE(view_.RecentList()->parentWidget()->isVisible());
    view_.Model().connectPhase = kCardPhaseConnected;  // connected: fields are back
    view_.Relayout();
    EXPECT_TRUE(view_.DialField()->isVisible());
}

void Wheel(QWidget& widget, QPointF at, int notches) {
    QWheelEvent wheel(at, widget.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &wheel);
}

// Every viewer this machine serves is listed, however many: the card shows as many as
// it has room for, says how many there are, and its list scrolls under the wheel to
// the rest; the End button of the row shown ends that viewer's session.
TEST_F(RootViewTest, EveryServedViewerCanBeScrolledToAndEnded) {
    HostConnections connections;
    HostedSessions hosted(connections);
    view_.ShowHostedSessionsOf(hosted);
    std::vector<std::unique_ptr<HostedSessionScope>> viewers;
    for (int i = 0; i < 4; ++i) {
        viewers.push_back(std::make_unique<HostedSessionScope>(
            hosted, 9000 + i, "Viewer " + std::to_string(i), "10.0.0." + std::to_string(i)));
    }
    const QString drawn = Render();
    EXPECT_TRUE(drawn.contains("REMOTE CONTROL BY (4)")) << drawn.toStdString();
    EXPECT_TRUE(drawn.contains("Viewer 0")) << drawn.toStdString();
    EXPECT_FALSE(drawn.contains("Viewer 3")) << "no room for the fourth before scrolling";

    const ui::DashboardLayout d = view_.ComputedLayout();
    const ui::HostedCardLayout card = ui::ComputeHostedCard(d, 4);
    ASSERT_LT(card.shownRows, 4u);
    for (int notch = 0; notch < 5; ++notch) {
        Wheel(view_, CentreOnScreen(card.list), -1);  // down, past the end
    }
    const QString scrolled = Render();
    EXPECT_TRUE(scrolled.contains("Viewer 3")) << scrolled.toStdString();
    EXPECT_FALSE(scrolled.contains("Viewer 0")) << scrolled.toStdString();
    const ui::HostedCardLayout last = ui::ComputeHostedCard(d, 4, 4);
    Press(view_, CentreOnScreen(last.endButtons[3]));
    ASSERT_FALSE(owner_.calls.empty());
    EXPECT_EQ(owner_.calls.back(),
              "EndHostedSession(" + std::to_string(view_.HostedShown()[3].id) + ")");
    // The first viewer's button, scrolled out above the list, answers nowhere.
    const size_t calls = owner_.calls.size();
    Press(view_, CentreOnScreen(last.endButtons[0]));
    for (size_t i = calls; i < owner_.calls.size(); ++i) {
        EXPECT_EQ(owner_.calls[i].find("EndHostedSession"), std::string::npos) << owner_.calls[i];
    }
    // The wheel elsewhere leaves the card as it is.
    Wheel(view_, QPointF(600, 400), 5);
    EXPECT_TRUE(Render().contains("Viewer 3"));
}

// While this machine presents its screen to the meeting it hosts, the guests watching
// see the dashboard: the access code and the unattended password's state are masked,
// and Show shows them for ten seconds only.
TEST_F(RootViewTest, WhilePresentingTheCodeIsMaskedUntilShownForAWhile) {
    sessionauth::TemporaryAccessCode code;
    sessionauth::PeerLockout lockout;
    call::CallState state;
    call::CallMediaDecoder decoder;
    hostcall::CallRegistry meeting(state, decoder, [] {});
    view_.ShowAccessOf(code, lockout);
    view_.ShowPresentingOf(meeting);
    view_.Model().unattendedPasswordSet = true;
    const QString shownCode = ui::FormatAccessCode(code.Current());
    const QString masked = QString::fromUtf16(ui::kMaskedCode);
    ShowPane(Pane::kSettings);
    EXPECT_TRUE(Render().contains(shownCode));
    EXPECT_TRUE(Render().contains("Unattended password: SET"));

    meeting.StartMeeting();
    EXPECT_TRUE(Render().contains(shownCode)) << "a meeting nobody is shown";
    meeting.SetHostPresenting(true);
    const QString presenting = Render();
    EXPECT_FALSE(presenting.contains(shownCode)) << presenting.toStdString();
    EXPECT_FALSE(presenting.contains("password: SET")) << presenting.toStdString();
    EXPECT_TRUE(presenting.contains(masked));
    EXPECT_TRUE(presenting.contains("Show"));
    EXPECT_EQ(view_.TargetAt(CentreOnScreen(view_.ComputedLayout().showCodeButton)), kHitShowCode);

    // The meeting page tells the host how to hand the code to one guest alone.
    ShowPane(Pane::kConnect);
    const QString page = Render();
    EXPECT_TRUE(page.contains("Copy puts it on your clipboard alone")) << page.toStdString();
    EXPECT_FALSE(page.contains(shownCode));
    ShowPane(Pane::kSettings);

    // Show asks first, naming the guests as they wrote their names (before anyone joins,
    // saying so); cancelled, nothing shows.
    const struct {
        std::vector<std::string> guests;
        bool confirm;
        const char* asked;
    } asks[] = {
        {{}, false, "Show the access code to the meeting?"},
        {{"Ada", "<b>Bob</b>"}, false, "Show the access code to Ada and <b>Bob</b>?"},
        {{"Cy"}, true, "Show the access code to Ada, <b>Bob</b> and Cy?"},
    };
    for (const auto& ask : asks) {
        const bool confirm = ask.confirm;
        for (const std::string& guest : ask.guests)
            meeting.Join(
                guest, [](const uint8_t*, size_t) { return true; }, /*meeting=*/true);
        Press(view_, CentreOnScreen(view_.ComputedLayout().showCodeButton));
        QMessageBox* question = view_.findChild<QMessageBox*>();
        ASSERT_NE(question, nullptr) << "Show put the code on every guest's screen unasked";
        EXPECT_TRUE(view_.SecretsMasked());
        EXPECT_TRUE(question->text().startsWith(ask.asked)) << question->text().toStdString();
        EXPECT_EQ(question->textFormat(), Qt::PlainText);
        EXPECT_FALSE(question->text().contains("every guest")) << question->text().toStdString();
        QAbstractButton* answer = nullptr;
        for (QAbstractButton* button : question->buttons()) {
            const bool isShow = button->text() == "Show to the meeting";
            answer = isShow == confirm ? button : answer;
        }
        ASSERT_NE(answer, nullptr);
        answer->click();
        delete question;
        EXPECT_EQ(view_.SecretsMasked(), !confirm);
    }
    EXPECT_TRUE(Render().contains(shownCode));
    EXPECT_TRUE(owner_.calls.empty()) << "Show is the view's own";
    // Masked again when the ten seconds are up, without anything else happening.
    EXPECT_TRUE(test::WaitUntil([&] { return view_.SecretsMasked(); },
                                VelmorRootView::kSecretsShownFor + test::kHangLimit,
                                std::chrono::milliseconds(100)));
    EXPECT_FALSE(Render().contains(shownCode));

    meeting.SetHostPresenting(false);
    EXPECT_FALSE(view_.SecretsMasked());
    EXPECT_NE(view_.TargetAt(CentreOnScreen(view_.ComputedLayout().showCodeButton)), kHitShowCode);
}

// A text field hidden under the connect card or the lobby still shows what it holds in
// its frame, so nobody pastes a second code into a field that only looks empty.
TEST_F(RootViewTest, FieldsUnderACardShowWhatTheyHold) {
    view_.DialField()->setText(QStringLiteral("443482690"));
    view_.NameField()->setText(QStringLiteral("Ada Lovelace"));
    view_.Model().connectPhase = kCardPhaseFailed;
    view_.Relayout();
    ASSERT_FALSE(view_.DialField()->isVisible());
    const QString underCard = Render();
    EXPECT_EQ(underCard.count("443482690"), 1) << underCard.toStdString();
    EXPECT_TRUE(underCard.contains("Ada Lovelace"));
    EXPECT_TRUE(underCard.contains("Optional")) << "an empty field shows its placeholder";
    view_.Model().connectPhase = 0;
    view_.Relayout();
    ASSERT_TRUE(view_.DialField()->isVisible());
    // The field shows itself again; its frame draws nothing beside it.
    EXPECT_LE(Render().count("443482690"), 1);

    ShowPane(Pane::kConnect);
    view_.MeetingCodeField()->setText(QStringLiteral("558338463"));
    view_.Model().lobbyMode = kLobbyJoin;
    view_.Relayout();
    ASSERT_FALSE(view_.MeetingCodeField()->isVisible());
    EXPECT_TRUE(Render().contains("558338463"));
}

// Ten thousand lines and more keep the pane at its line limit, with undo off, and a
// line that looks like markup stays text.
// The tab of a session that ended without the user's asking stays, closable, with a
// grey dot where a live one has its green, until the user closes it.
TEST_F(RootViewTest, AnEndedSessionsTabStaysWithAGreyDotUntilClosed) {
    view_.KeepEndedTab(42, "Front desk");
    const std::vector<ui::TabInfo> tabs = view_.TabInfos();
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0].id, 42u);
    EXPECT_EQ(tabs[0].title, "Front desk");
    EXPECT_FALSE(tabs[0].live);
    EXPECT_TRUE(tabs[0].ended);
    EXPECT_TRUE(tabs[0].closable);

    const QImage shot = view_.grab().toImage();
    QImage scratch = shot;
    QPainter measure(&scratch);
    const ui::TabStripPlan plan = ui::PlanTabStrip(measure, view_.width(), tabs, 0, 0, false);
    measure.end();
    ASSERT_FALSE(plan.rects.empty());
    EXPECT_EQ(ui::test::OpaqueAt(shot, static_cast<int>(plan.rects[0].tab.left) + 17, 23),
              ui::P()[15]);

    EXPECT_TRUE(view_.ForgetEndedTab(42));
    EXPECT_FALSE(view_.ForgetEndedTab(42));
    EXPECT_TRUE(view_.TabInfos().empty());
}

TEST_F(RootViewTest, ActivityPaneStaysBoundedAndPlain) {
    QPlainTextEdit* activity = view_.ActivityText();
    EXPECT_FALSE(activity->isUndoRedoEnabled());
    EXPECT_TRUE(activity->isReadOnly());
    for (int i = 0; i < 10'500; ++i) {
        view_.AppendActivityLine(QStringLiteral("[*] line %1").arg(i));
    }
    view_.AppendActivityLine(QStringLiteral("<b>peer</b> & <i>name</i>"));
    EXPECT_EQ(activity->document()->blockCount(), VelmorRootView::kActivityLineLimit);
    EXPECT_EQ(activity->document()->firstBlock().text(),
              QStringLiteral("[*] line %1").arg(10'501 - VelmorRootView::kActivityLineLimit));
    EXPECT_EQ(activity->document()->lastBlock().text(), "<b>peer</b> & <i>name</i>");
    EXPECT_FALSE(activity->document()->isUndoAvailable());
}

// Security lines have a part of the activity pane of their own, above the rest and
// shown from the first one on: a flood of other lines pushes the pane's oldest lines
// out, never them.
TEST_F(RootViewTest, SecurityLinesOutliveAFloodInThePane) {
    ShowPane(Pane::kActivity);
    EXPECT_FALSE(view_.SecurityText()->isVisible());
    const QString refused = QStringLiteral("[!] A connection request was refused.");
    const QString replaced = QStringLiteral(
        "[!] The temporary access code was replaced after 50 wrong guesses; share the new one "
        "with your caller.");
    view_.AppendSecurityLine(refused);
    view_.AppendActivityLine(refused);
    view_.AppendSecurityLine(replaced);
    EXPECT_TRUE(view_.SecurityText()->isVisible());
    EXPECT_TRUE(view_.ActivityText()->isVisible());
    EXPECT_LE(view_.SecurityText()->geometry().bottom(), view_.ActivityText()->geometry().top());
    for (int i = 0; i < VelmorRootView::kActivityLineLimit + 10; ++i) {
        view_.AppendActivityLine(QStringLiteral("[-] Mallory %1 closed the session.").arg(i));
    }
    EXPECT_FALSE(view_.ActivityText()->toPlainText().contains(refused));
    EXPECT_EQ(view_.SecurityText()->toPlainText(), refused + "\n" + replaced);
    ShowPane(Pane::kDashboard);
    EXPECT_FALSE(view_.SecurityText()->isVisible());
}

TEST_F(RootViewTest, ClicksReachTheOwnerByControlMenuRowAndTab) {
    const ui::DashboardLayout d = view_.ComputedLayout();
    Press(view_, CentreOnScreen(d.connectButton));
    Press(view_, CentreOnScreen(ui::ComputeMenuRows(d)[1].rect));  // Devices
    Press(view_, CentreOnScreen(d.themeButton));
    Press(view_, QPointF(600, 300));  // empty card area: nothing reported
    EXPECT_EQ(owner_.calls,
              (std::vector<std::string>{"Activate(6)", "SelectPane(5)", "Activate(1)"}));
}

// Wheel scrolling reaches the Settings and Permissions pages' last cards and stops at
// either end.
TEST_F(RootViewTest, WheelScrollingStopsAtEachPagesEnds) {
    for (const Pane pane : {Pane::kSettings, Pane::kPermissions}) {
        ShowPane(pane);
        for (int i = 0; i < 100; ++i) {
            QWheelEvent wheel(QPointF(600, 400), view_.mapToGlobal(QPointF(600, 400)), QPoint(),
                              QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                              false);
            QApplication::sendEvent(&view_, &wheel);
        }
        const ui::DashboardLayout d = view_.ComputedLayout();
        if (pane == Pane::kSettings) {
            EXPECT_EQ(view_.SettingsScrollY(), 710);
            EXPECT_EQ(d.previewCard.bottom + 26, 720);
        } else {
            EXPECT_LE(d.permissionsStatusLine.bottom, 720);
        }
        view_.ScrollPageTo(-50);
        EXPECT_EQ(view_.SettingsScrollY(), 0);
    }
}

// Tab walks the drawn controls and the native fields in reading order; Space and
// Return activate the focused control.
TEST_F(RootViewTest, KeyboardReachesAndActivatesTheControls) {
    view_.setFocus();
    std::vector<int> visited;
    QWidget* dialSeenAfter = nullptr;
    for (int i = 0; i < 40 && visited.size() < 30; ++i) {
        Key(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == view_.DialField()) {
            dialSeenAfter = view_.DialField();
            visited.push_back(kStopDialField);
        } else if (QApplication::focusWidget() == &view_) {
            visited.push_back(view_.FocusedControl());
        }
    }
    EXPECT_NE(dialSeenAfter, nullptr);
    for (int id : std::vector<int>{kHitTheme, kMenuRowBase + 5, kHitCopyId, kHitNewCode,
                                   kHitCopyCode, kHitConnect, kHitDisconnect, kHitClearHistory}) {
        EXPECT_NE(std::find(visited.begin(), visited.end(), id), visited.end()) << id;
    }
    // Shift+Tab comes back the same way: from Connect to the dial field.
    for (int i = 0;
         i < 60 && (view_.FocusedControl() != kHitConnect || QApplication::focusWidget() != &view_);
         ++i) {
        Key(QApplication::focusWidget(), Qt::Key_Tab);
    }
    Key(&view_, Qt::Key_Space);
    Key(&view_, Qt::Key_Return);
    Key(&view_, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), view_.DialField());
    EXPECT_EQ(owner_.calls, (std::vector<std::string>{"Activate(6)", "Activate(6)"}));
}

// Escape presses the connect card's button, Cancel while dialling and Close after a
// failure, from wherever the keyboard focus went when the card hid the dial field.
TEST_F(RootViewTest, EscapePressesTheConnectCardsButton) {
    for (const int phase : {2, kCardPhaseFailed}) {
        SCOPED_TRACE(phase);
        view_.DialField()->setFocus();
        view_.Model().connectPhase = phase;
        view_.Relayout();
        owner_.calls.clear();
        QWidget* focus = QApplication::focusWidget();
        Key(focus != nullptr ? focus : &view_, Qt::Key_Escape);
        EXPECT_EQ(owner_.calls, std::vector<std::string>{"Activate(29)"});
        view_.Model().connectPhase = 0;
        view_.Relayout();
    }
    owner_.calls.clear();
    Key(&view_, Qt::Key_Escape);
    EXPECT_TRUE(owner_.calls.empty()) << "no card, nothing to press";
}

// More sessions than the strip holds: the rest wait behind the overflow button, whose
// menu shows or closes each of them.
TEST_F(RootViewTest, TabsThatDoNotFitGoToTheOverflowMenu) {
    for (int i = 0; i < 12; ++i) {
        auto session = std::make_shared<ViewerSession>();
        session->id = 500 + i;
        session->target = "host-with-a-long-name-" + std::to_string(i) + " & co";
        session->streaming = true;
        sessions_.Add(session);
    }
    view_.resize(720, 520);
    Render();  // the strip is planned while drawn
    const std::unique_ptr<QMenu> menu = view_.OverflowMenu();
    QStringList titles;
    for (QAction* action : menu->actions()) {
        titles << action->text();
    }
    ASSERT_GE(titles.size(), 3);
    const int hidden = static_cast<int>((titles.size() - 1) / 2);
    EXPECT_EQ(titles[0], QStringLiteral("host-with-a-long-name-%1 && co").arg(12 - hidden));
    menu->actions()[0]->trigger();
    menu->actions().last()->trigger();
    EXPECT_EQ(owner_.calls, (std::vector<std::string>{"Tab(" + std::to_string(512 - hidden) + ")",
                                                      "Tab(511,close)"}));
}

// Every connection is IPv4: a machine whose only IPv4 address is loopback can neither
// reach nor be reached, and its status says so instead of "Ready on local network".
TEST_F(RootViewTest, AMachineWithoutAnIpv4AddressSaysItIsOffline) {
    view_.Model().localNetworkOnly = true;
    EXPECT_TRUE(Render().contains("Ready on local network"));
    view_.Model().noIpv4Address = true;
    const QString drawn = Render();
    EXPECT_TRUE(drawn.contains("Offline: no IPv4 address")) << drawn.toStdString();
    EXPECT_FALSE(drawn.contains("Ready on local network")) << drawn.toStdString();
}

// Whichever tab has the picture and the keyboard stays in the strip with its host's
// name, however many tabs are open: the strip gives up others to the overflow button
// instead, so a user never types into a host whose tab is hidden.
TEST_F(RootViewTest, TheActiveTabIsNeverBehindTheOverflowButton) {
    const struct {
        int width;
        int sessions;
    } cases[] = {{1080, 2}, {1080, 5}, {720, 12}};
    uint64_t nextId = 800;
    for (const auto& c : cases) {
        const std::vector<uint64_t> ids = AddStreamingSessions(c.sessions, nextId, "Host number ");
        view_.resize(c.width, 720);
        for (const uint64_t active : ids) {
            view_.Model().activeTabId = active;
            view_.Relayout();
            const QString name = QStringLiteral("Host number %1").arg(active);
            const QString drawn = Render();
            EXPECT_TRUE(drawn.contains(name))
                << c.width << " px, " << c.sessions << " tabs: " << name.toStdString()
                << " not in the strip";
            const std::unique_ptr<QMenu> overflow = view_.OverflowMenu();
            for (QAction* action : overflow->actions()) {
                EXPECT_FALSE(action->text().contains(name))
                    << name.toStdString() << " listed behind the overflow button";
            }
        }
        for (const uint64_t id : ids) {
            sessions_.Remove(id);
        }
    }
}

// However many tabs are open, the strip shows as many as fit beside "»" and "+", up to
// "Session ▾" while a session is in front and up to the theme button while a page or a
// meeting (which has no session menu) is:
// the one in front always, or, with a page in front, the one last in front. The brand's
// tagline and words give way before a tab does, and a tab left out is one too wide for
// the room left.
TEST_F(RootViewTest, TheStripShowsAsManyTabsAsFit) {
    const std::string longName = "Workstation in the east wing no. ";
    const struct {
        int width;
        int sessions;
        bool shortFirst;  // the first tab's host has a short name
    } cases[] = {
        {720, 1, false},   {720, 3, false},  {720, 5, true},   {1080, 2, false},
        {1080, 3, false},  {1080, 4, false}, {1080, 6, false}, {1080, 8, false},
        {1080, 12, false}, {1080, 5, true},  {1080, 12, true}, {1400, 7, false},
    };
    uint64_t nextId = 1000;
    for (const auto& c : cases) {
        std::vector<uint64_t> ids = AddStreamingSessions(c.shortFirst ? 1 : 0, nextId, "Ada ");
        const std::vector<uint64_t> others =
            AddStreamingSessions(c.sessions - (c.shortFirst ? 1 : 0), nextId, longName);
        ids.insert(ids.end(), others.begin(), others.end());
        view_.resize(c.width, 720);
        const struct {
            const char* front;
            uint64_t active;
            uint64_t recent;
            bool meeting;  // the tab in front is a meeting's
        } fronts[] = {
            {"the first tab in front", ids.front(), ids.front(), false},
            {"a page in front, the last tab was", 0, ids.back(), false},
            {"a page in front, the first tab was", 0, ids.front(), false},
            {"the first tab, a meeting's, in front", ids.front(), ids.front(), true},
        };
        for (const auto& f : fronts) {
            SCOPED_TRACE(std::to_string(c.width) + " px, " + std::to_string(c.sessions) +
                         " tabs, " + f.front);
            sessions_.Find(ids.front())->meeting = f.meeting;
            view_.Model().activeTabId = f.active;
            view_.Model().recentTabId = f.recent;
            view_.Relayout();
            QImage scratch = view_.grab().toImage();  // the strip is placed while drawn
            std::set<uint64_t> shown;
            int stripLeft = -1;
            int plusRight = 0;
            for (int x = 0; x < c.width; ++x) {
                uint64_t tab = 0;
                bool closing = false;
                if (!view_.TabHitAt(QPointF(x, 23), tab, closing))
                    continue;
                stripLeft = stripLeft < 0 ? x : stripLeft;
                if (tab == ui::kPlusTab)
                    plusRight = x + 1;
                else if (tab != ui::kOverflowTab)
                    shown.insert(tab);
            }
            EXPECT_TRUE(shown.contains(f.recent)) << "the kept tab is not in the strip";
            // Each tab as wide as it is when the strip has room for all.
            QPainter measure(&scratch);
            const ui::TabStripPlan roomy =
                ui::PlanTabStrip(measure, 100000, view_.TabInfos(), f.active, f.recent, true);
            measure.end();
            // The strip keeps a gap of 12 left of the button right of it.
            const ui::Rect next = f.active != 0 && !f.meeting ? ui::SessionMenuRect(c.width)
                                                              : view_.ComputedLayout().themeButton;
            EXPECT_LE(plusRight, next.left - 12) << "the strip reaches under the next button";
            // The room right of "+", and what the brand's words and tagline take beyond
            // its mark: they would give way to a tab.
            const double roomLeft = next.left - 12 - plusRight + (stripLeft - ui::BrandMarkEnd());
            for (const ui::TabRect& rect : roomy.rects) {
                if (rect.id == ui::kPlusTab || shown.contains(rect.id))
                    continue;
                // A pixel of slack: the room is read from whole pixels.
                EXPECT_GT(rect.tab.Width() + 3 + 1, roomLeft)
                    << "tab " << rect.id << " is behind the overflow button though it fits";
            }
        }
        for (const uint64_t id : ids) {
            sessions_.Remove(id);
        }
    }
}

// Tabs of one host reached twice share a title: the overflow menu tells them apart by
// their place in the strip and whether their session ended.
TEST_F(RootViewTest, TheOverflowMenuTellsTabsOfOneTitleApart) {
    uint64_t nextId = 1100;
    std::vector<uint64_t> ids;
    for (int i = 0; i < 5; ++i) {
        auto session = std::make_shared<ViewerSession>();
        session->id = ++nextId;
        session->target = "10.0.0.9";
        session->dialledText = "123456789";
        session->SetPeerIdentity("Front desk", "");
        session->streaming = true;
        sessions_.Add(session);
        ids.push_back(session->id);
    }
    view_.KeepEndedTab(++nextId, "Front desk (123 456 789)");
    view_.resize(720, 520);
    view_.Model().activeTabId = ids.front();
    view_.Relayout();
    Render();  // the strip is planned while drawn
    const std::unique_ptr<QMenu> menu = view_.OverflowMenu();
    QStringList titles;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator())
            titles << action->text();
    }
    ASSERT_FALSE(titles.isEmpty());
    EXPECT_EQ(titles.size(), QSet<QString>(titles.begin(), titles.end()).size())
        << titles.join(" | ").toStdString();
    EXPECT_TRUE(titles.contains(QStringLiteral("Front desk (123 456 789) (6 of 6, ended)")))
        << titles.join(" | ").toStdString();
    EXPECT_TRUE(titles.contains(QStringLiteral("Close Front desk (123 456 789) (2 of 6)")))
        << titles.join(" | ").toStdString();
    for (const uint64_t id : ids) {
        sessions_.Remove(id);
    }
}

// "+" and the overflow button are always in the strip, left of "Session ▾", however
// narrow the window and however long the titles: what is placed there is what a click
// reaches, and nothing of the strip lies under "Session ▾" (the active tab's title is
// cut short instead).
TEST_F(RootViewTest, PlusAndOverflowStayReachableBesideTheSessionMenu) {
    const struct {
        int width;
        int sessions;
        bool longTitles;
    } cases[] = {
        {720, 1, true}, {720, 2, false}, {720, 5, false}, {720, 5, true},
        {900, 3, true}, {1080, 1, true}, {1080, 5, true}, {1080, 12, false},
    };
    uint64_t nextId = 900;
    for (const auto& c : cases) {
        const std::vector<uint64_t> ids = AddStreamingSessions(
            c.sessions, nextId, c.longTitles ? std::string(80, 'W') + " " : "Host ");
        view_.resize(c.width, 720);
        const ui::Rect menu = ui::SessionMenuRect(c.width);
        for (const uint64_t active : ids) {
            SCOPED_TRACE(std::to_string(c.width) + " px, " + std::to_string(c.sessions) +
                         " tabs, tab " + std::to_string(active) + " shown");
            view_.Model().activeTabId = active;
            view_.Relayout();
            view_.grab();  // the strip is placed while drawn
            std::set<uint64_t> reached;
            bool activeCloses = false;
            for (int x = 0; x < c.width; ++x) {
                uint64_t tab = 0;
                bool closing = false;
                if (!view_.TabHitAt(QPointF(x, 23), tab, closing))
                    continue;
                EXPECT_LT(x, menu.left) << "the strip reaches under Session at " << x;
                reached.insert(tab);
                activeCloses = activeCloses || (tab == active && closing);
            }
            EXPECT_TRUE(reached.contains(ui::kPlusTab)) << "no \"+\"";
            EXPECT_TRUE(reached.contains(active));
            EXPECT_TRUE(activeCloses) << "the shown tab's close box cannot be reached";
            const std::unique_ptr<QMenu> overflow = view_.OverflowMenu();
            // Each tab behind the overflow button has an item to show it and one to close
            // it, after a separator.
            const auto hidden = static_cast<size_t>((overflow->actions().size() - 1) / 2);
            EXPECT_EQ(reached.contains(ui::kOverflowTab), hidden > 0);
            EXPECT_EQ(reached.size() - (hidden > 0 ? 2 : 1) + hidden, ids.size())
                << "a tab is neither in the strip nor behind the overflow button";
        }
        for (const uint64_t id : ids) {
            sessions_.Remove(id);
        }
    }
}

// A tab names its host and, beside it, the ID it was dialled by (grouped as the
// dashboard shows IDs); a host that gave no name is named by that ID alone.
TEST_F(RootViewTest, TabsShowTheHostsNameAndItsId) {
    const struct {
        const char* name;
        const char* dialled;
        const char* title;
    } cases[] = {
        {"Ada", "123456789", "Ada (123 456 789)"},
        {"", "987654321", "987 654 321"},
        {"Front desk", "", "Front desk (10.0.0.7)"},
    };
    uint64_t id = 700;
    for (const auto& c : cases) {
        auto session = std::make_shared<ViewerSession>();
        session->id = ++id;
        session->target = "10.0.0.7";
        session->dialledText = c.dialled;
        session->SetPeerIdentity(c.name, "");
        session->streaming = true;
        sessions_.Add(session);
    }
    view_.resize(1900, 720);  // room for every tab in the strip
    const QString drawn = Render();
    for (const auto& c : cases)
        EXPECT_TRUE(drawn.contains(QString::fromUtf8(c.title)))
            << c.title << " in " << drawn.toStdString();
}

// Each pane, in both themes, draws its key texts.
class RootViewPaneTest : public RootViewTest,
                         public ::testing::WithParamInterface<ui::ThemeMode> {};

TEST_P(RootViewPaneTest, EachPaneDrawsItsKeyTexts) {
    ui::SetMode(GetParam());
    EXPECT_TRUE(settings::SetCallFeaturesEnabled(false));
    struct Case {
        Pane pane;
        std::vector<const char*> texts;
    };
    const Case cases[] = {
        {Pane::kDashboard,
         {"Quick Connect", "ENTER ID", "YOUR NAME", "ORGANIZATION", "RECENT", "Connect",
          "Disconnect", "Nothing yet - connections you make will appear here.", "YOUR ID",
          "ACCESS CODE", "Offline", "Velmor", "Remote"}},
        {Pane::kHistory, {"CONNECTION HISTORY", "No connections recorded yet."}},
        {Pane::kActivity, {"LIVE ACTIVITY"}},
        {Pane::kDevices, {"SAVED DEVICES", "Add device", "Remove", "No saved devices yet"}},
        {Pane::kConnect,
         {"START A MEETING", "JOIN A MEETING", "New meeting", "Join meeting", "Meetings are OFF."}},
        {Pane::kSettings,
         {"General Settings", "Desktop Permissions", "NETWORK QUALITY PROFILE",
          "Adaptive Quality (60-15 FPS)", "Set unattended password", "ACCESS",
          "Start Velmor Remote at login"}},
        {Pane::kPermissions,
         {"Desktop Permissions & Security", "Refresh Status", "Input Injection", "Screen Capture",
          "Desktop Session", "Audio Server", "Camera"}},
    };
    for (const Case& c : cases) {
        ShowPane(c.pane);
        const QString drawn = Render();
        for (const char* text : c.texts) {
            EXPECT_TRUE(drawn.contains(QString::fromUtf8(text)))
                << static_cast<int>(c.pane) << ": " << text << " in " << drawn.toStdString();
        }
    }
    ui::SetMode(ui::ThemeMode::kDark);
}

TEST_P(RootViewPaneTest, OverlaysDrawTheirSteps) {
    ui::SetMode(GetParam());
    view_.Model().connectPhase = 6;
    view_.Model().connectTarget = QStringLiteral("<i>10.0.0.7</i>");
    view_.Model().connectDetail = QStringLiteral("Host refused");
    view_.Relayout();
    const QString card = Render();
    for (const char* text : {"Could not connect", "<i>10.0.0.7</i>", "Finding the machine",
                             "Waiting for them to accept", "Host refused", "Close"}) {
        EXPECT_TRUE(card.contains(QString::fromUtf8(text))) << text;
    }
    view_.Model().connectPhase = 0;
    view_.Model().pane = Pane::kConnect;
    view_.Model().lobbyMode = kLobbyStart;
    view_.Model().lobbyCode = QStringLiteral("123456789");
    view_.Relayout();
    const QString lobby = Render();
    for (const char* text : {"Start a meeting", "Your meeting code:  123 456 789", "Start meeting",
                             "Mic is OFF", "Camera is OFF"}) {
        EXPECT_TRUE(lobby.contains(QString::fromUtf8(text))) << text;
    }
    ui::SetMode(ui::ThemeMode::kDark);
}

INSTANTIATE_TEST_SUITE_P(Themes, RootViewPaneTest,
                         ::testing::Values(ui::ThemeMode::kDark, ui::ThemeMode::kLight),
                         ui::test::ThemeName);

// Return in a field is the field's own. Its action may hide the field (the lobby covers
// the meeting-code field), which moves the keyboard focus on to another control: the
// same Return must not activate that control too.
TEST_F(RootViewTest, ReturnInAFieldActivatesNoOtherControl) {
    ShowPane(Pane::kConnect);
    QLineEdit* field = view_.MeetingCodeField();
    ASSERT_TRUE(field->isVisible());
    QObject::connect(field, &QLineEdit::returnPressed, &view_, [this] {
        view_.Model().lobbyMode = kLobbyJoin;
        view_.Relayout();
    });
    field->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), field);
    Key(field, Qt::Key_Return);
    EXPECT_FALSE(field->isVisible());
    EXPECT_EQ(owner_.calls, std::vector<std::string>{});
}

}  // namespace
}  // namespace velmor::app
