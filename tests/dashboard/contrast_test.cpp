// Every text of the dashboard stands out from what it is drawn on by at least the 4.5:1
// contrast of WCAG AA, in both themes: the pages, the menu column with the machine's ID
// and access code, the History badge, the text fields (typed text and placeholders), the
// connect card, the meeting lobby and a session's tab.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QLineEdit>

#include "app/dashboard/dashboard_state.h"
#include "app/dashboard/root_view.h"
#include "app/ui/window_chrome.h"
#include "tests/dashboard/data_folder_stores.h"
#include "tests/dashboard/recording_delegate.h"
#include "tests/dashboard/text_recorder.h"
#include "tests/support/temp_home.h"
#include "tests/ui/ui_test_support.h"
#include "viewer/viewer_session.h"
#include "viewer/viewer_session_registry.h"

namespace velmor::app {
namespace {

using ui::Pane;

constexpr double kMinimumContrast = 4.5;

double Channel(int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& c) {
    return 0.2126 * Channel(c.red()) + 0.7152 * Channel(c.green()) + 0.0722 * Channel(c.blue());
}

double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(ContrastRatioTest, FollowsTheWcagFormula) {
    EXPECT_NEAR(Contrast(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(Contrast(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
    EXPECT_NEAR(Contrast(Qt::white, QColor(0x77, 0x77, 0x77)), 4.48, 0.01);
}

// What a run of text is drawn on: the colour most of its box holds. Glyphs cover less
// of a line's box than the ground around them, and their edges blend into many shades.
QColor GroundUnder(const QImage& image, const QRectF& box) {
    const QRect pixels = box.toAlignedRect().intersected(image.rect());
    std::map<QRgb, int> counts;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            ++counts[image.pixel(x, y) | 0xFF000000u];
        }
    }
    const auto most =
        std::max_element(counts.begin(), counts.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    return most == counts.end() ? QColor() : QColor::fromRgb(most->first);
}

class ContrastTest : public ::testing::TestWithParam<ui::ThemeMode> {
  protected:
    ContrastTest() {
        view_.SetOwner(&owner_);
        view_.resize(1080, 720);
        // The window comes up in the other theme, then the user switches: the native
        // fields must follow the window's palette through the change.
        const bool dark = GetParam() == ui::ThemeMode::kDark;
        ui::SetMode(dark ? ui::ThemeMode::kLight : ui::ThemeMode::kDark);
        ui::ApplyWindowChrome(&view_);
        view_.show();
        ui::SetMode(GetParam());
        ui::ApplyWindowChrome(&view_);
        view_.Relayout();
    }

    ~ContrastTest() override { ui::SetMode(ui::ThemeMode::kDark); }

    // Draws the view as it stands and names every run of text below the minimum, with
    // its colours, under `scene`. With an `overlay`, the page texts drawn before the
    // run that says it lie under the overlay's dimming and card, unseen, and are skipped.
    void ExpectReadable(const std::string& scene, const QString& overlay = {}) {
        view_.Relayout();
        QImage image(view_.size(), QImage::Format_RGB32);
        image.fill(Qt::magenta);
        view_.render(&image);
        test::TextRecorder recorder(view_.width(), view_.height());
        view_.render(&recorder);
        ASSERT_FALSE(recorder.Runs().empty()) << scene;
        const ui::Rect page = view_.ComputedLayout().content;
        const QRectF covered(page.left, page.top, page.Width(), page.Height());
        bool overlaid = overlay.isEmpty();
        for (const auto& run : recorder.Runs()) {
            overlaid = overlaid || run.text == overlay;
            if (run.text.trimmed().isEmpty() || (!overlaid && covered.intersects(run.box)))
                continue;
            const QColor ground = GroundUnder(image, run.box);
            const double contrast = Contrast(run.ink, ground);
            EXPECT_GE(contrast, kMinimumContrast)
                << scene << ": \"" << run.text.toStdString() << "\" in "
                << run.ink.name().toStdString() << " on " << ground.name().toStdString();
        }
    }

    bool applicationReady_ = (ui::test::EnsureApplication(), true);
    test::TempHome home_;
    test::RecordingDelegate owner_;
    test::DataFolderStores stores_;
    ViewerSessionRegistry sessions_;
    VelmorRootView view_{sessions_, stores_.Stores()};
};

TEST_P(ContrastTest, EveryPageAndOverlayIsReadable) {
    view_.Model().deviceId = "123456789";
    const ConnectionHistory::RowKey row =
        stores_.history.Record(L"987654321", ConnectionHistory::Outcome::Relay);
    stores_.history.RecordDuration(row, 75);
    stores_.book.Save("987654321", "Front desk", "");
    auto session = std::make_shared<ViewerSession>();
    session->id = 7;
    session->target = "192.168.1.20";
    session->streaming = true;
    sessions_.Add(session);

    for (const Pane pane : {Pane::kDashboard, Pane::kHistory, Pane::kActivity, Pane::kSettings,
                            Pane::kConnect, Pane::kDevices, Pane::kPermissions}) {
        view_.Model().pane = pane;
        ExpectReadable("pane " + std::to_string(static_cast<int>(pane)));
    }
    view_.Model().pane = Pane::kDashboard;
    view_.DialField()->setText(QStringLiteral("123 456 789"));
    view_.NameField()->setText(QStringLiteral("Front desk"));
    view_.OrgField()->setText(QStringLiteral("Harbour Office"));
    ExpectReadable("typed fields");

    view_.Model().connectTarget = QStringLiteral("123 456 789");
    view_.Model().connectDetail = QStringLiteral("That PC asks for its access code.");
    for (const int phase : {2, kCardPhaseFailed}) {
        view_.Model().connectPhase = phase;
        ExpectReadable("connect card phase " + std::to_string(phase));
    }
    view_.Model().connectPhase = 0;
    view_.Model().pane = Pane::kConnect;
    view_.MeetingCodeField()->setText(QStringLiteral("123456789"));
    ExpectReadable("typed meeting code");
    view_.Model().lobbyCode = QStringLiteral("123456789");
    for (const int lobby : {kLobbyStart, kLobbyJoin}) {
        view_.Model().lobbyMode = lobby;
        ExpectReadable("lobby " + std::to_string(lobby), lobby == kLobbyStart
                                                             ? QStringLiteral("Start a meeting")
                                                             : QStringLiteral("Join a meeting"));
    }
}

INSTANTIATE_TEST_SUITE_P(Themes, ContrastTest,
                         ::testing::Values(ui::ThemeMode::kDark, ui::ThemeMode::kLight),
                         ui::test::ThemeName);

}  // namespace
}  // namespace velmor::app
