#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/app_controller.h"
#include "app/dashboard/dashboard_state.h"
#include "app/dashboard/root_view.h"
#include "app/form_sheets/form_sheet.h"
#include "app/main_window.h"
#include "app/menu_bar.h"
#include "foundation/process_state.h"
#include "foundation/settings.h"
#include "host/unattended_password.h"
#include "platform/main_queue.h"
#include "platform/qt/qt_main_queue.h"
#include "platform/user_settings.h"
#include "tests/app/actions/open_question.h"
#include "tests/app/qt_fixture.h"
#include "tests/app/running_app.h"
#include "tests/dashboard/text_recorder.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_requirements.h"
#include "tests/support/tmpfs_mount.h"
#include "viewer/viewer_session.h"
#include "viewer/viewer_session_registry.h"

namespace velmor::app {
namespace {

// The controller brought up in this process, in a home of its own, on the offscreen
// platform (which has no system tray).
class AppControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::InstallQtMainQueue();
        controller_.Start();
    }

    ~AppControllerTest() override {
        controller_.Shutdown();
        platform::SetMainQueueBackend(nullptr);
    }

    std::string Log() const {
        return test::ReadFile(home_.Path() / ".local/state/Velmor/logs/velmor.log");
    }

    // The item of the menu bar titled `title`; null when there is none.
    QAction* MenuItem(const QString& title) {
        QAction* found = nullptr;
        for (QAction* top : controller_.Window().menuBar()->actions()) {
            for (QAction* item : top->menu()->actions()) {
                if (item->text().remove('&') == title)
                    found = item;
            }
        }
        return found;
    }

    // Runs the event loop until `done` holds, at most `limitMs`.
    static void RunUntil(const std::function<bool()>& done, int limitMs = 10000) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < limitMs) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }

    test::TempHome home_;
    test::OffscreenApplication application_;
    AppController controller_;
};

TEST_F(AppControllerTest, TheWindowHasItsSizeAndTheEngineReachesIt) {
    MainWindow& window = controller_.Window();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.size(), QSize(1080, 720));
    EXPECT_EQ(window.minimumSize(), QSize(720, 520));
    EXPECT_EQ(window.windowTitle(), "Velmor Remote");
    const std::string log = test::PollUntil(
        [this] { return Log(); },
        [](const std::string& text) { return text.find("[UI] Dashboard up") != std::string::npos; },
        test::kHangLimit);
    EXPECT_NE(log.find("[UI] Dashboard up (build 520)."), std::string::npos) << log;

    ViewerService& viewer = controller_.Viewer();
    viewer.PostStatusLine("Connecting to 123 456 789...", false, false);
    RunUntil([&] { return !window.StatusLine().isEmpty(); });
    EXPECT_EQ(window.StatusLine(), "Connecting to 123 456 789...");
    DashboardModel& model = window.RootView()->Model();
    viewer.PostConnectPhase(0, kCardPhaseFailed, "The host did not answer.");
    RunUntil([&] { return model.connectPhase == kCardPhaseFailed; });
    EXPECT_EQ(model.connectDetail, "The host did not answer.");
    // Connected: the card goes at once.
    viewer.PostConnectPhase(0, kCardPhaseConnected, "");
    RunUntil([&] { return model.connectPhase == 0; });
    EXPECT_EQ(model.connectPhase, 0);
}

// Without a tray there is nowhere to keep a closed window: closing it quits, and the
// one orderly shutdown runs.
TEST_F(AppControllerTest, ClosingTheWindowWithoutATrayQuitsInOrder) {
    bool timedOut = false;
    QTimer::singleShot(0, &controller_.Window(), [this] { controller_.Window().close(); });
    QTimer::singleShot(30000, [&timedOut] {
        timedOut = true;
        QApplication::quit();
    });
    QApplication::exec();
    EXPECT_FALSE(timedOut);
    controller_.Shutdown();
    controller_.Shutdown();  // a second request does nothing
    const std::string log = Log();
    EXPECT_NE(log.find("no system tray to keep the app in, quitting."), std::string::npos) << log;
    EXPECT_EQ(test::CountOf(log, "Velmor Remote Linux Application Terminating."), 1u) << log;
    EXPECT_FALSE(g_appRunning);
}

// The home's disk full: a theme picked is shown for this run, and the status line says
// that it could not be saved and that the next start shows the one saved before, which
// stays in the file.
TEST_F(AppControllerTest, AThemeThatCannotBeSavedIsSaidSo) {
    const test::TmpfsMount disk(64 * 1024, home_.Path() / ".config/Velmor");
    VELMOR_SKIP_UNLESS(disk.Mounted(),
                       "no tmpfs could be mounted over the settings folder (mounting needs root)");
    controller_.ApplyThemeMode(ui::ThemeMode::kDark);
    ASSERT_EQ(platform::StoredUserSettings().GetInt("UiTheme"), 1);
    disk.Fill();

    controller_.ToggleTheme();
    EXPECT_EQ(ui::CurrentMode(), ui::ThemeMode::kLight);
    EXPECT_EQ(controller_.Window().StatusLine(),
              QStringLiteral("The theme could not be saved (No space left on device): the next "
                             "start shows the one saved before."));
    EXPECT_EQ(platform::StoredUserSettings().GetInt("UiTheme"), 1);
}

// The dashboard's theme button leaves the system-following mode for the opposite of
// what shows now, saves it, and moves the menu's check mark.
TEST_F(AppControllerTest, ThemeToggleSavesTheChoiceAndMovesTheCheckMark) {
    controller_.ApplyThemeMode(ui::ThemeMode::kDark);
    controller_.ToggleTheme();
    EXPECT_EQ(ui::CurrentMode(), ui::ThemeMode::kLight);
    EXPECT_EQ(platform::StoredUserSettings().GetInt("UiTheme"), 0);
    controller_.ToggleTheme();
    EXPECT_EQ(platform::StoredUserSettings().GetInt("UiTheme"), 1);
    int checkedDark = 0;
    for (QAction* top : controller_.Window().menuBar()->actions()) {
        for (QAction* item : top->menu()->actions()) {
            checkedDark += item->isChecked() && item->text().remove('&') == "Dark";
            EXPECT_FALSE(item->isChecked() && item->text().remove('&') != "Dark");
        }
    }
    EXPECT_EQ(checkedDark, 1);
}

TEST_F(AppControllerTest, SelectingAPaneClearsTheStatusLine) {
    controller_.Window().SetStatusLine("old news");
    controller_.SelectPane(ui::Pane::kHistory);
    EXPECT_EQ(controller_.Window().RootView()->Model().pane, ui::Pane::kHistory);
    EXPECT_TRUE(controller_.Window().StatusLine().isEmpty());
}

// Every text the root view draws, in drawing order.
QString RootViewText(VelmorRootView& root) {
    test::TextRecorder recorder(root.width(), root.height());
    root.render(&recorder, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return recorder.All();
}

// Clicks tab `id` of the root view's strip where the view last drew it; false when it
// drew no such tab.
bool ClickTab(VelmorRootView& root, uint64_t id) {
    root.grab();  // the strip is placed while drawn
    for (int x = 0; x < root.width(); ++x) {
        uint64_t hit = 0;
        bool closing = false;
        if (root.TabHitAt(QPointF(x, 23), hit, closing) && hit == id && !closing) {
            QTest::mouseClick(&root, Qt::LeftButton, Qt::NoModifier, QPoint(x, 23));
            return true;
        }
    }
    return false;
}

// Every menu item that names a page shows that page in front of the session tab that
// was shown, which stays open behind it.
TEST_F(AppControllerTest, MenuItemsThatNameAPageShowItInFrontOfTheSessionTab) {
    ViewerSessionRegistry& sessions = controller_.Viewer().Sessions();
    auto session = std::make_shared<ViewerSession>();
    session->id = 4242;
    session->target = "10.0.0.9";
    session->SetPeerIdentity("Front desk", "");
    session->streaming = true;
    sessions.Add(session);
    VelmorRootView& root = *controller_.Window().RootView();
    DashboardModel& model = root.Model();
    const struct {
        const char* menu;
        const char* item;
        ui::Pane pane;
    } cases[] = {
        {"View", "Dashboard", ui::Pane::kDashboard},
        {"View", "Devices", ui::Pane::kDevices},
        {"View", "History", ui::Pane::kHistory},
        {"View", "Activity", ui::Pane::kActivity},
        {"View", "Connect", ui::Pane::kConnect},
        {"View", "Settings", ui::Pane::kSettings},
        {"View", "Permissions", ui::Pane::kPermissions},
        {"Velmor Remote", "Settings...", ui::Pane::kSettings},
        {"Velmor Remote", "Permissions...", ui::Pane::kPermissions},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.menu) + " > " + c.item);
        ASSERT_TRUE(ClickTab(root, session->id));
        ASSERT_EQ(model.activeTabId, session->id);
        QAction* item = nullptr;
        for (QAction* top : controller_.Window().menuBar()->actions()) {
            if (top->text().remove('&') != c.menu)
                continue;
            for (QAction* candidate : top->menu()->actions())
                item = candidate->text().remove('&') == c.item ? candidate : item;
        }
        ASSERT_NE(item, nullptr);
        item->trigger();
        EXPECT_EQ(model.activeTabId, 0u);
        EXPECT_EQ(model.pane, c.pane);
        EXPECT_FALSE(session->tabVisible);
        // The dashboard's own column shows, and the session's tab is still there to go
        // back to.
        EXPECT_TRUE(RootViewText(root).contains("SETUP"));
        ASSERT_EQ(root.TabInfos().size(), 1u);
        EXPECT_EQ(root.TabInfos()[0].id, session->id);
    }
    sessions.Remove(session->id);
}

// One sheet at a time: a new one ends the open one as a Cancel would.
TEST_F(AppControllerTest, ANewSheetEndsTheOpenOne) {
    FormSheetSpec spec;
    spec.heading = "Rename";
    spec.labels = {"NAME"};
    spec.okTitle = "OK";
    auto* first = new FormSheet(spec, &controller_.Window());
    int firstEnded = 0;
    first->SetOnDone([&](bool ok, const QStringList&, bool) { firstEnded += ok ? 10 : 1; });
    controller_.PresentSheet(first);
    QPointer<FormSheet> watched(first);
    controller_.PresentSheet(new FormSheet(spec, &controller_.Window()));
    EXPECT_EQ(firstEnded, 1);
    RunUntil([&] { return watched.isNull(); });
    EXPECT_TRUE(watched.isNull());
}

// A password too short or not repeated keeps the sheet open with the problem beside
// its field, whole and inside the sheet; a good one closes the sheet and is stored.
TEST_F(AppControllerTest, PasswordSheetStaysOpenWithTheProblemBesideItsField) {
    controller_.SelectPane(ui::Pane::kSettings);
    VelmorRootView& root = *controller_.Window().RootView();
    const ui::Rect button = root.ComputedLayout().passwordButton;
    QTest::mouseClick(&root, Qt::LeftButton, Qt::NoModifier,
                      QPoint(static_cast<int>((button.left + button.right) / 2),
                             static_cast<int>((button.top + button.bottom) / 2)));
    QPointer<FormSheet> sheet = controller_.Window().findChild<FormSheet*>();
    ASSERT_FALSE(sheet.isNull());
    ASSERT_TRUE(sheet->isVisible());
    const auto fields = sheet->findChildren<QLineEdit*>();
    ASSERT_EQ(fields.size(), 2);
    QPushButton* save = nullptr;
    for (QPushButton* button : sheet->findChildren<QPushButton*>())
        save = button->text() == "Save" ? button : save;
    ASSERT_NE(save, nullptr);
    const struct {
        const char* first;
        const char* second;
        int field;
        const char* problem;
    } cases[] = {
        {"short12", "short12", 0, "The password must be at least 8 characters."},
        {"longpassword", "longpassw0rd", 1, "Those two passwords are not the same."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        fields[0]->setText(c.first);
        fields[1]->setText(c.second);
        save->click();
        ASSERT_FALSE(sheet.isNull());
        EXPECT_TRUE(sheet->isVisible());
        const auto* problem = sheet->findChild<QLabel*>("problem");
        ASSERT_NE(problem, nullptr);
        EXPECT_TRUE(problem->isVisible());
        EXPECT_EQ(problem->text(), c.problem);
        const QRect at = problem->geometry();
        const QRect field = fields[c.field]->geometry();
        EXPECT_TRUE(sheet->rect().contains(at));
        EXPECT_LE(at.bottom(), field.top());
        EXPECT_GE(at.top(), field.top() - 24);
        EXPECT_LE(QFontMetrics(problem->font()).horizontalAdvance(problem->text()), at.width());
        EXPECT_EQ(sheet->focusWidget(), fields[c.field]);
        EXPECT_FALSE(sessionauth::HasUnattendedPassword());
    }
    fields[0]->setText("correct horse");
    fields[1]->setText("correct horse");
    save->click();
    RunUntil([&] { return sheet.isNull() || !sheet->isVisible(); });
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
    EXPECT_TRUE(sessionauth::HasUnattendedPassword());
    for (QMessageBox* box : controller_.Window().findChildren<QMessageBox*>())
        box->close();
}

// The Access card says what a caller needs as the password stands: the access code
// alone, then either once a password is saved, and the code alone again once it is
// removed, all through the password sheet.
TEST_F(AppControllerTest, TheAccessCardSaysWhatACallerNeedsAsThePasswordStands) {
    controller_.SelectPane(ui::Pane::kSettings);
    VelmorRootView& root = *controller_.Window().RootView();
    const QString codeAlone = QStringLiteral(
        "Without a password, a caller needs the six-digit access code shown on this computer.");
    const QString either = QStringLiteral(
        "A caller needs either your unattended password or the six-digit access code shown on "
        "this computer.");
    // Opens the password sheet, types `password` twice and presses `button`.
    const auto useSheet = [&](const char* password, const QString& button) {
        const ui::Rect at = root.ComputedLayout().passwordButton;
        QTest::mouseClick(&root, Qt::LeftButton, Qt::NoModifier,
                          QPoint(static_cast<int>((at.left + at.right) / 2),
                                 static_cast<int>((at.top + at.bottom) / 2)));
        QPointer<FormSheet> sheet;
        for (FormSheet* open : controller_.Window().findChildren<FormSheet*>()) {
            if (open->isVisible())
                sheet = open;
        }
        ASSERT_FALSE(sheet.isNull());
        for (QLineEdit* field : sheet->findChildren<QLineEdit*>())
            field->setText(password);
        QPushButton* press = nullptr;
        for (QPushButton* candidate : sheet->findChildren<QPushButton*>())
            press = candidate->text() == button ? candidate : press;
        ASSERT_NE(press, nullptr) << button.toStdString();
        press->click();
        RunUntil([&] { return sheet.isNull() || !sheet->isVisible(); });
        // Removing asks first; the person confirms.
        for (QMessageBox* box : controller_.Window().findChildren<QMessageBox*>()) {
            if (box->isVisible() &&
                box->text() == QStringLiteral("Remove the unattended password?")) {
                ASSERT_NO_FATAL_FAILURE(test::Answer(*box, true));
            }
        }
        for (QMessageBox* box : controller_.Window().findChildren<QMessageBox*>())
            box->close();
    };
    QString drawn = RootViewText(root);
    EXPECT_TRUE(drawn.contains(codeAlone)) << drawn.toStdString();

    ASSERT_NO_FATAL_FAILURE(useSheet("correct horse", QStringLiteral("Save")));
    ASSERT_TRUE(sessionauth::HasUnattendedPassword());
    drawn = RootViewText(root);
    EXPECT_TRUE(drawn.contains(either)) << drawn.toStdString();
    EXPECT_FALSE(drawn.contains(codeAlone)) << drawn.toStdString();

    ASSERT_NO_FATAL_FAILURE(useSheet("", QStringLiteral("Reset / Remove password")));
    ASSERT_FALSE(sessionauth::HasUnattendedPassword());
    drawn = RootViewText(root);
    EXPECT_TRUE(drawn.contains(codeAlone)) << drawn.toStdString();
}

// Typing in the name and organisation fields saves each key, so a dial sends what the
// field shows, and logs one line per field edited, not one per key.
TEST_F(AppControllerTest, EditingTheIdentityFieldsLogsOneLinePerField) {
    VelmorRootView& root = *controller_.Window().RootView();
    QTest::keyClicks(root.NameField(), "Ada Lovelace");
    QTest::keyClick(root.NameField(), Qt::Key_Return);
    QTest::keyClicks(root.OrgField(), "Analytical Engines");
    EXPECT_EQ(settings::Organization(), "Analytical Engines") << "saved as typed";
    QTest::keyClick(root.OrgField(), Qt::Key_Return);
    EXPECT_EQ(settings::DisplayName(), "Ada Lovelace");
    controller_.Shutdown();
    const std::string log = Log();
    EXPECT_EQ(test::CountOf(log, "[UI] Display name updated."), 1u) << log;
    EXPECT_EQ(test::CountOf(log, "[UI] Organization updated."), 1u) << log;
    EXPECT_TRUE(settings::SetDisplayName(""));
    EXPECT_TRUE(settings::SetOrganization(""));
}

// A name and organisation saved by an earlier run, which hosts are sent, show in the
// dashboard's fields when the window comes up.
class AppControllerWithSavedNameTest : public AppControllerTest {
  protected:
    void SetUp() override {
        EXPECT_TRUE(settings::SetDisplayName("Ada Lovelace"));
        EXPECT_TRUE(settings::SetOrganization("Analytical Engines"));
        AppControllerTest::SetUp();
    }
    ~AppControllerWithSavedNameTest() override {
        EXPECT_TRUE(settings::SetDisplayName(""));
        EXPECT_TRUE(settings::SetOrganization(""));
    }
};

TEST_F(AppControllerWithSavedNameTest, TheSavedNameThatIsSentShowsInTheNameField) {
    std::string sentName, sentOrganisation;
    settings::IdentityUtf8(sentName, sentOrganisation);
    ASSERT_EQ(sentName, "Ada Lovelace");
    const VelmorRootView& root = *controller_.Window().RootView();
    EXPECT_EQ(root.NameField()->text().toStdString(), sentName);
    EXPECT_EQ(root.OrgField()->text().toStdString(), sentOrganisation);
}

// With no server set, "Upload Logs to Server..." says that nothing was sent and why, on
// a sheet as the update check answers, in the status line, the activity pane and the log.
TEST_F(AppControllerTest, UploadingLogsWithNoServerSaysWhyNothingWasSent) {
    QAction* upload = MenuItem("Upload Logs to Server...");
    ASSERT_NE(upload, nullptr);
    upload->trigger();
    QMessageBox* sheet = nullptr;
    RunUntil([&] {
        const auto boxes = controller_.Window().findChildren<QMessageBox*>();
        sheet = boxes.isEmpty() ? nullptr : boxes.front();
        return sheet != nullptr && sheet->isVisible();
    });
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text(), "The logs were not uploaded.");
    EXPECT_TRUE(sheet->informativeText().contains("No log server is configured."));
    EXPECT_TRUE(controller_.Window().StatusLine().contains("No log server is configured."));
    const QPlainTextEdit* activity = controller_.Window().RootView()->ActivityText();
    const QString activityLine =
        QStringLiteral("The logs were not uploaded: No log server is configured.");
    RunUntil([&] { return activity->toPlainText().contains(activityLine); });
    EXPECT_TRUE(activity->toPlainText().contains(activityLine));
    const std::string log = test::PollUntil(
        [this] { return Log(); },
        [](const std::string& text) {
            return text.find("[UI] The logs were not uploaded") != std::string::npos;
        },
        test::kHangLimit);
    EXPECT_NE(log.find("[UI] The logs were not uploaded: No log server is configured."),
              std::string::npos);
    sheet->close();
}

// "Open Logs Folder..." opens the folder with xdg-open; where no program opens folders,
// or xdg-open finds none, a sheet, the status line and the activity pane say so and
// where the logs are.
TEST_F(AppControllerTest, OpeningTheLogsFolderSaysWhereItIsWhenNothingOpensIt) {
    QAction* open = MenuItem("Open Logs Folder...");
    ASSERT_NE(open, nullptr);
    const std::filesystem::path logs = home_.Path() / ".local/state/Velmor/logs";
    const test::TempDir bin;
    const test::ScopedEnv path("PATH", bin.Path().c_str());
    const std::filesystem::path asked = bin / "asked";
    // xdg-open as installed: it notes the folder it was asked for and ends with `status`.
    const auto installOpener = [&](int status) {
        test::WriteFile(bin / "xdg-open", "#!/bin/sh\necho \"$1\" > " + (bin / "asking").string() +
                                              "\n/bin/mv " + (bin / "asking").string() + " " +
                                              asked.string() + "\nexit " + std::to_string(status) +
                                              "\n");
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    };
    const struct {
        const char* name;
        std::optional<int> opener;
        const char* why;
    } cases[] = {
        {"no xdg-open", std::nullopt, "No program that opens folders is installed here"},
        {"xdg-open finds no file manager", 3, "xdg-open found no program here that opens folders."},
        {"xdg-open fails", 4, "xdg-open could not open it (it ended with status 4)."},
    };
    const QPlainTextEdit* activity = controller_.Window().RootView()->ActivityText();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.opener)
            installOpener(*c.opener);
        open->trigger();
        QMessageBox* sheet = nullptr;
        RunUntil([&] {
            for (QMessageBox* box : controller_.Window().findChildren<QMessageBox*>())
                sheet = box->isVisible() ? box : sheet;
            return sheet != nullptr;
        });
        ASSERT_NE(sheet, nullptr) << "nothing was said";
        EXPECT_EQ(sheet->text(), "The logs folder could not be opened.");
        EXPECT_TRUE(sheet->informativeText().contains(c.why))
            << sheet->informativeText().toStdString();
        EXPECT_TRUE(sheet->informativeText().contains(QString::fromStdString(logs.string())))
            << sheet->informativeText().toStdString();
        EXPECT_TRUE(
            controller_.Window().StatusLine().contains(QString::fromStdString(logs.string())))
            << controller_.Window().StatusLine().toStdString();
        RunUntil([&] { return activity->toPlainText().contains(c.why); });
        EXPECT_TRUE(activity->toPlainText().contains(c.why))
            << activity->toPlainText().toStdString();
        if (c.opener) {
            EXPECT_EQ(test::ReadFile(asked), logs.string() + "\n");
        }
        sheet->close();
        delete sheet;
        std::filesystem::remove(asked);
    }

    installOpener(0);
    open->trigger();
    const std::string log = test::PollUntil(
        [this] {
            QApplication::processEvents();
            return Log();
        },
        [](const std::string& text) {
            return text.find("[UI] Opened the logs folder") != std::string::npos;
        },
        test::kHangLimit);
    EXPECT_NE(log.find("[UI] Opened the logs folder " + logs.string() + "."), std::string::npos)
        << log;
    EXPECT_EQ(test::ReadFile(asked), logs.string() + "\n");
    for (QMessageBox* box : controller_.Window().findChildren<QMessageBox*>())
        EXPECT_FALSE(box->isVisible()) << box->text().toStdString();
}

}  // namespace
}  // namespace velmor::app
