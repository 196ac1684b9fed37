/*
 * Tests the Qt consent and password dialogs that LocalPrompts shows, most of them asked from a
 * worker thread as an engine would ask and answered by events sent to the dialog. The fixture
 * creates an offscreen QApplication and installs the Qt main-queue backend. On teardown it flushes
 * deferred deletes, removes the backend and sets the theme back to dark. EnginePrompt runs
 * AskConsent on its own thread and keeps the answer in atomics, which a test polls while
 * ProcessUntil pumps the event loop. Dialogs are found as the visible top-level QDialog and are
 * clicked at the centre of the rectangles ButtonRect reports.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <functional>
#include <thread>

#include "app/prompt_dialogs.h"
#include "app/prompt_windows.h"
#include "app/ui/palette.h"
#include "app/ui/theme.h"
#include "platform/guarded_screen_areas.h"
#include "platform/host_prompts.h"
#include "platform/main_queue.h"
#include "platform/qt/qt_main_queue.h"
#include "tests/dashboard/text_recorder.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_test_support.h"

namespace velmor::app {
namespace {

using prompts::ConsentAnswer;
using prompts::ConsentSpec;

// A Qt application with the real prompt dialogs, as start-up installs them.
class PromptDialogsTest : public ::testing::Test {
  protected:
    // platform_ is declared before application_, so QT_QPA_PLATFORM is already offscreen when
    // QApplication reads it. argc_ and argv_ are members because QApplication keeps referring to
    // them for its whole lifetime.
    PromptDialogsTest() : application_(argc_, argv_) { platform::InstallQtMainQueue(); }
    ~PromptDialogsTest() override {
        // Closed dialogs delete themselves from the event loop, which tests only pump.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The backend is cleared so nothing later posts to a queue tied to this fixture's
        // application.
        platform::SetMainQueueBackend(nullptr);
        // Tests switch the theme, so it is reset here to keep later tests on the dark palette.
        ui::SetMode(ui::ThemeMode::kDark);
    }

    // Runs the event loop until `done` holds, at most five seconds.
    static bool ProcessUntil(const std::function<bool()>& done) {
        QElapsedTimer waited;
        waited.start();
        // The loop pumps in slices of at most 20 ms and checks done again after each slice.
        while (!done() && waited.elapsed() < 5000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return done();
    }

    // Pumps for the whole interval without checking anything, to give an unwanted answer time to
    // arrive.
    static void ProcessFor(int ms) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }

    static QDialog* OpenDialog() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // Returns the first visible QDialog among the top-level widgets, skipping hidden ones,
            // so nullptr means no dialog is showing.
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }

    static QDialog* WaitForDialog() {
        ProcessUntil([] { return OpenDialog() != nullptr; });
        return OpenDialog();
    }

    // Returns nullptr both when no dialog opened in time and when the open dialog is not a
    // ConsentDialog.
    static ConsentDialog* WaitForConsent() { return dynamic_cast<ConsentDialog*>(WaitForDialog()); }

    static void MouseAt(QWidget* target, QEvent::Type type, const ui::Rect& r) {
        // Aims at the rectangle's centre; for example, left 346 and right 466 give x = 406.
        const QPointF at((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        // A move carries no held buttons and a press carries the left one; the global position is
        // mapped from the same local point.
        QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    static void Click(QWidget* target, const ui::Rect& r) {
        // Only the press is sent; the tests expect the answer from the press alone.
        MouseAt(target, QEvent::MouseButtonPress, r);
    }

    static void Press(QWidget* target, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
    }

    test::ScopedEnv platform_{"QT_QPA_PLATFORM", "offscreen"};
    int argc_ = 1;
    char name_[16] = "velmor-tests";
    char* argv_[2] = {name_, nullptr};
    QApplication application_;
    prompts::LocalPrompts prompts_{MakeQtPromptWindows()};
};

// A prompt asked on an engine thread.
class EnginePrompt {
  public:
    EnginePrompt(prompts::LocalPrompts& prompts, ConsentSpec spec)
        : thread_([this, &prompts, spec] {
              answer_ = prompts.AskConsent(spec);
              done_ = true;
          }) {}
    // Joining blocks until AskConsent returns, so each test must get the prompt answered before
    // the EnginePrompt is destroyed.
    ~EnginePrompt() { thread_.join(); }
    bool Done() const { return done_; }
    ConsentAnswer Answer() const { return answer_; }

  private:
    // Both atomics are declared before thread_, so they are initialised before the thread can
    // write to them; answer_ means something only once done_ is true.
    std::atomic<ConsentAnswer> answer_{ConsentAnswer::kTimedOut};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST_F(PromptDialogsTest, ConsentDialogIsDrawnInTheThemeAndAnswersWithTheClickedButton) {
    // The same checks run in both themes, with the expected colours read from the palette that
    // SetMode selected.
    for (const ui::ThemeMode mode : {ui::ThemeMode::kDark, ui::ThemeMode::kLight}) {
        ui::SetMode(mode);
        const ui::Palette& c = ui::P();
        ConsentSpec spec;
        spec.who = "Mallory";
        EnginePrompt prompt(prompts_, spec);
        ConsentDialog* dialog = WaitForConsent();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Velmor");
        EXPECT_EQ(dialog->size(), QSize(480, 214));
        // There are no child widgets: buttons and texts are painted, so they can be reached only
        // through ButtonRect coordinates.
        EXPECT_TRUE(dialog->findChildren<QWidget*>().isEmpty());  // every part is drawn

        const ui::Rect decline = dialog->ButtonRect(0);
        const ui::Rect viewOnly = dialog->ButtonRect(1);
        const ui::Rect allow = dialog->ButtonRect(2);
        // Buttons are laid out from the right: allow starts at 346 = 480 - 134, and each other
        // button ends 10 pixels before the next one starts.
        EXPECT_EQ(allow.left, 346);
        EXPECT_EQ(allow.top, 156);
        EXPECT_EQ(viewOnly.right, allow.left - 10);
        EXPECT_EQ(decline.right, viewOnly.left - 10);

        // The pixel checks compare the grab with palette entries at fixed points, so they follow
        // whichever theme this pass selected.
        QImage shot = dialog->grab().toImage();
        EXPECT_EQ(ui::test::OpaqueAt(shot, 10, 150), c[1]);
        EXPECT_EQ(ui::test::OpaqueAt(shot, 350, 173), c[9]);
        EXPECT_EQ(ui::test::OpaqueAt(shot, 281, 156), c[7]);  // view only's top line
        EXPECT_TRUE(ui::test::HasColourNear(shot, QRect(76, 22, 380, 26), c[3], 6));  // title

        // A move event with no button held is enough to redraw the view-only button as hovered on
        // the next grab.
        MouseAt(dialog, QEvent::MouseMove, viewOnly);
        shot = dialog->grab().toImage();
        EXPECT_EQ(ui::test::OpaqueAt(shot, 281, 156), c[5]);  // hovered
        EXPECT_EQ(ui::test::OpaqueAt(shot, static_cast<int>(viewOnly.left) + 3, 173), c[8]);

        Click(dialog, viewOnly);
        // The answer is set on the engine thread, so the loop is pumped until its atomic flag
        // flips.
        ASSERT_TRUE(ProcessUntil([&] { return prompt.Done(); }));
        EXPECT_EQ(prompt.Answer(), ConsentAnswer::kViewOnly);
        // The dialog must be gone before the next pass, or WaitForConsent would find this one
        // again.
        EXPECT_TRUE(ProcessUntil([] { return OpenDialog() == nullptr; }));
    }
}

// The elevation question names its viewer in a long sentence and explains itself at
// length: every word of both shows. The viewer it concerns stays connected with its
// input flowing, so the window takes no keyboard focus, and remote presses on its area
// are dropped while it shows; a question the session no longer wants closes itself.
TEST_F(PromptDialogsTest, ALongQuestionAboutAViewerShowsWholeAndIsGuardedFromItsInput) {
    ConsentSpec spec;
    spec.title = "Allow administrator rights?";
    spec.who =
        "The remote user Front desk - Harbour Office (viewer 123 456 789 (relay)) asks to run "
        "this session with ADMINISTRATOR rights.";
    spec.whoIsName = true;
    spec.note =
        "On this X11 desktop the remote input already acts with your own user's rights; no "
        "password is asked. Saying no keeps the session as it is.";
    spec.showViewOnly = false;
    prompts::GuardedScreenAreas guarded;
    // While the dialog shows, its frame is registered in guarded; the checks below probe it at the
    // frame's centre.
    spec.guardIn = &guarded;
    std::atomic<bool> wanted{true};
    // Read from the prompt's side; setting wanted to false later makes the dialog close itself
    // with a decline.
    spec.stillWanted = [&wanted] { return wanted.load(); };
    EnginePrompt prompt(prompts_, spec);
    ConsentDialog* dialog = WaitForConsent();
    ASSERT_NE(dialog, nullptr);
    // 214 is the plain dialog's height from the first test; the long texts must make the window
    // taller.
    EXPECT_GT(dialog->height(), 214) << "the window grows for its texts";
    test::TextRecorder drawn(dialog->width(), dialog->height());
    dialog->render(&drawn);
    // Wrapped lines are drawn without the blank they broke at.
    const QString all = drawn.All().remove(QLatin1Char(' '));
    EXPECT_TRUE(all.contains("withADMINISTRATORrights.")) << all.toStdString();
    EXPECT_TRUE(all.contains("keepsthesessionasitis.")) << all.toStdString();
    // The taller window must not push the allow button above its top edge.
    EXPECT_GE(dialog->ButtonRect(2).top, 0);

    EXPECT_TRUE(dialog->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    const QRect frame = dialog->frameGeometry();
    EXPECT_TRUE(guarded.IsGuarded(frame.center().x(), frame.center().y()));
    // A point 5 pixels right of the frame is not guarded, so only the dialog's own area is
    // guarded.
    EXPECT_FALSE(guarded.IsGuarded(frame.right() + 5, frame.center().y()));

    wanted = false;
    ASSERT_TRUE(ProcessUntil([&] { return prompt.Done(); }));
    EXPECT_EQ(prompt.Answer(), ConsentAnswer::kDecline);
    EXPECT_TRUE(ProcessUntil([] { return OpenDialog() == nullptr; }));
    // Once the dialog has closed, its area is released.
    EXPECT_FALSE(guarded.IsGuarded(frame.center().x(), frame.center().y()));
}

TEST_F(PromptDialogsTest, TwoButtonDialogWithThirdLineKeepsDeclineNextToAllow) {
    ConsentSpec spec;
    spec.sub = "third line";
    spec.showViewOnly = false;
    spec.declineLabel = "Deny";
    spec.allowLabel = "Allow admin";
    EnginePrompt prompt(prompts_, spec);
    ConsentDialog* dialog = WaitForConsent();
    ASSERT_NE(dialog, nullptr);
    // The third line adds 22 pixels to the plain 214, and allow keeps its 134 and 58 offsets from
    // the right and bottom edges, landing at 346 and 178.
    EXPECT_EQ(dialog->size(), QSize(480, 236));
    const ui::Rect allow = dialog->ButtonRect(2);
    const ui::Rect deny = dialog->ButtonRect(0);
    EXPECT_EQ(allow.left, 480 - 134);
    EXPECT_EQ(allow.top, 236 - 58);
    EXPECT_EQ(deny.right, allow.left - 10);
    // With showViewOnly false, button 1 has an empty rectangle and decline moves over to sit next
    // to allow.
    EXPECT_TRUE(dialog->ButtonRect(1).Empty());

    // Where the middle button would be.
    Click(dialog, ui::Rect{deny.left - 120, deny.top, deny.right - 120, deny.bottom});
    ProcessFor(200);
    EXPECT_FALSE(prompt.Done());
    Click(dialog, allow);
    ASSERT_TRUE(ProcessUntil([&] { return prompt.Done(); }));
    EXPECT_EQ(prompt.Answer(), ConsentAnswer::kAllow);
}

TEST_F(PromptDialogsTest, EscapeAndCloseBoxDeclineWhileReturnDoesNothing) {
    for (bool useCloseBox : {false, true}) {
        EnginePrompt prompt(prompts_, ConsentSpec{});
        QDialog* dialog = WaitForDialog();
        ASSERT_NE(dialog, nullptr);
        // Return is not bound to any button: after 200 ms of pumping there is still no answer.
        Press(dialog, Qt::Key_Return);
        ProcessFor(200);  // time for a wrong answer to arrive
        EXPECT_FALSE(prompt.Done());
        if (useCloseBox) {
            // Closing the window counts as declining, the same as Escape.
            dialog->close();
        } else {
            Press(dialog, Qt::Key_Escape);
        }
        ASSERT_TRUE(ProcessUntil([&] { return prompt.Done(); }));
        EXPECT_EQ(prompt.Answer(), ConsentAnswer::kDecline);
        // Waits for the dialog to disappear so the next pass finds its own dialog.
        ProcessUntil([] { return OpenDialog() == nullptr; });
    }
}

TEST_F(PromptDialogsTest, PasswordDialogReturnsTheTypedTextOnlyOnOk) {
    for (bool ok : {true, false}) {
        std::atomic<bool> done{false};
        // answered and typed are written on the viewer thread and read only after join, which
        // orders those accesses.
        bool answered = false;
        std::string typed = "untouched";
        // AskPassword is asked off the interface thread and fills typed only when the dialog is
        // accepted.
        std::thread viewer([&] {
            answered = prompts_.AskPassword("Velmor Remote - password required",
                                            "This computer is protected.", "Connect", typed);
            done = true;
        });
        QDialog* dialog = WaitForDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Velmor Remote - password required");
        EXPECT_EQ(dialog->size(), QSize(470, 176));
        auto* field = dialog->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        // The field's base colour comes from the current palette.
        EXPECT_EQ(field->palette().color(QPalette::Base), ui::Col(ui::P()[2]));
        EXPECT_EQ(QFontInfo(field->font()).family(), "Poppins");
        EXPECT_EQ(ui::test::OpaqueAt(dialog->grab().toImage(), 5, 5), ui::P()[0]);
        // A non-ASCII UTF-8 password must come back in typed byte for byte.
        field->setText(QString::fromUtf8("p\xc3\xa4ss 12"));
        // Return accepts and Escape cancels; on cancel, typed keeps its earlier value.
        Press(dialog, ok ? Qt::Key_Return : Qt::Key_Escape);
        ProcessUntil([&] { return done.load(); });
        viewer.join();
        EXPECT_EQ(answered, ok);
        EXPECT_EQ(typed, ok ? "p\xc3\xa4ss 12" : "untouched");
        ProcessUntil([] { return OpenDialog() == nullptr; });
    }
}

TEST_F(PromptDialogsTest, InterfaceThreadCallerGetsAModalDialogAndItsAnswer) {
    bool wasModal = false;
    // Runs inside the prompt's own event loop, as the user's click would.
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        if (auto* dialog = dynamic_cast<ConsentDialog*>(OpenDialog())) {
            wasModal = dialog->windowModality() == Qt::ApplicationModal;
            Click(dialog, dialog->ButtonRect(0));
            clicker.stop();
        }
    });
    clicker.start(10);
    ConsentSpec spec;
    spec.timeoutMs = 0;
    // Asked from the interface thread, the prompt is application-modal and returns the clicked
    // answer directly.
    EXPECT_EQ(prompts_.AskConsent(spec), ConsentAnswer::kDecline);
    EXPECT_TRUE(wasModal);
}

TEST_F(PromptDialogsTest, InvalidUtf8IsShownAsAnEmptyLine) {
    ConsentSpec spec;
    spec.title = "bad \xff\xfe title";
    EnginePrompt prompt(prompts_, spec);
    ConsentDialog* dialog = WaitForConsent();
    ASSERT_NE(dialog, nullptr);
    const QImage shot = dialog->grab().toImage();
    // No pixels of that palette colour appear in the title area, so a title that is not valid
    // UTF-8 draws nothing.
    EXPECT_TRUE(ui::test::InkBounds(shot, QRect(76, 22, 380, 26), ui::Col(ui::P()[1])).isEmpty());
    // DismissAll closes the open prompt, and the prompt answers as a decline.
    prompts_.DismissAll();
    ASSERT_TRUE(ProcessUntil([&] { return prompt.Done(); }));
    EXPECT_EQ(prompt.Answer(), ConsentAnswer::kDecline);
}

}  // namespace
}  // namespace velmor::app
