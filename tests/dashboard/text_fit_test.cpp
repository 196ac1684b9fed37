// Every text the dashboard draws has its room: measured with the font's metrics against
// the rect it is drawn in, on every page and card, at the window's default size and at
// the smallest it allows.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>

#include "app/dashboard/root_view.h"
#include "app/ui/text_drawing.h"
#include "host/host_connections.h"
#include "host/hosted_sessions.h"
#include "tests/dashboard/data_folder_stores.h"
#include "tests/support/temp_home.h"
#include "tests/ui/ui_test_support.h"
#include "viewer/viewer_session_registry.h"

namespace velmor::app {
namespace {

using ui::Pane;

struct WindowSize {
    int width;
    int height;
};

// The main window's default size and its minimum.
constexpr WindowSize kWindowSizes[] = {{1080, 720}, {720, 520}};

// The longest texts the controller puts in the page's status line and the connect card.
const QString kLongStatus =
    QStringLiteral("Could not check for updates: No update server is configured.");
const QString kLongFailure = QStringLiteral(
    "The host did not answer in time. Check that it is running Velmor Remote and that "
    "nothing between here and there blocks the connection, then try again.");

class DashboardTextFitTest : public ::testing::Test {
  protected:
    DashboardTextFitTest() {
        view_.ShowHostedSessionsOf(hosted_);
        view_.Model().deviceId = "558338463";
        ui::SetTextFitWitness([this](const QString& text, const ui::Rect& r, bool whole) {
            if (!whole) {
                cut_.append(QStringLiteral("%1 in %2x%3 at (%4, %5)")
                                .arg(text)
                                .arg(r.Width())
                                .arg(r.Height())
                                .arg(r.left)
                                .arg(r.top));
            }
        });
    }
    ~DashboardTextFitTest() override { ui::SetTextFitWitness(nullptr); }

    // Draws the view as it stands and fails with each text that did not fit.
    void ExpectEveryTextFits(const WindowSize& size, const char* state) {
        view_.resize(size.width, size.height);
        view_.Relayout();
        cut_.clear();
        QImage image(view_.size(), QImage::Format_ARGB32);
        view_.render(&image);
        EXPECT_TRUE(cut_.isEmpty()) << state << " at " << size.width << "x" << size.height << ":\n"
                                    << cut_.join(QLatin1Char('\n')).toStdString();
    }

    void ShowPane(Pane pane) {
        view_.Model().pane = pane;
        view_.Relayout();
    }

    bool applicationReady_ = (ui::test::EnsureApplication(), true);
    test::TempHome home_;
    test::DataFolderStores stores_;
    ViewerSessionRegistry sessions_;
    HostConnections connections_;
    HostedSessions hosted_{connections_};
    VelmorRootView view_{sessions_, stores_.Stores()};
    QStringList cut_;
};

TEST_F(DashboardTextFitTest, EveryPageAndCardFitsAtTheDefaultAndSmallestSize) {
    // Three viewers, one through the relay: the card lists them all, each with its End.
    const HostedSessionScope ada(hosted_, 9001, "Ada Lovelace", "558 338 463 (relay)");
    const HostedSessionScope carol(hosted_, 9002, "Carol C", "192.168.100.200");
    const HostedSessionScope dan(hosted_, 9003, "", "10.0.0.9");
    view_.Model().statusLine = kLongStatus;
    for (const WindowSize& size : kWindowSizes) {
        for (const Pane pane : {Pane::kDashboard, Pane::kHistory, Pane::kActivity, Pane::kDevices,
                                Pane::kConnect, Pane::kSettings, Pane::kPermissions}) {
            ShowPane(pane);
            view_.ScrollPageTo(0);
            ExpectEveryTextFits(size, "a page");
            view_.ScrollPageTo(10'000);
            ExpectEveryTextFits(size, "a page scrolled to its end");
        }
        ShowPane(Pane::kConnect);
        view_.Model().meetingActive = true;
        ExpectEveryTextFits(size, "the meeting under way");
        view_.Model().meetingActive = false;
        for (const int lobby : {kLobbyStart, kLobbyJoin}) {
            view_.Model().lobbyMode = lobby;
            view_.Model().lobbyCode = QStringLiteral("558338463");
            ExpectEveryTextFits(size, "the lobby");
        }
        view_.Model().lobbyMode = kLobbyNone;
        ShowPane(Pane::kDashboard);
        view_.Model().connectTarget = QStringLiteral("558 338 463");
        for (int phase = 1; phase <= kCardPhaseFailed; ++phase) {
            view_.Model().connectPhase = phase;
            view_.Model().connectDetail = phase == kCardPhaseFailed ? kLongFailure : QString();
            ExpectEveryTextFits(size, "the connect card");
        }
        view_.Model().connectPhase = 0;
    }
}

}  // namespace
}  // namespace velmor::app
