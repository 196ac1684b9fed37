#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <functional>
#include <thread>

#include "platform/host_prompts.h"
#include "platform/main_queue.h"
#include "platform/qt/qt_main_queue.h"
#include "platform/qt/qt_prompt_windows.h"
#include "tests/support/temp_dir.h"

namespace velmor::platform {
namespace {

using prompts::ConsentAnswer;
using prompts::ConsentSpec;

// A Qt application with the real prompt dialogs, as start-up installs them.
class PromptDialogsTest : public ::testing::Test {
  protected:
    PromptDialogsTest() : application_(argc_, argv_) {
        InstallQtMainQueue();
        InstallQtPromptWindows();
    }
    ~PromptDialogsTest() override {
        // Closed dialogs delete themselves from the event loop, which tests only pump.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        prompts::InstallPromptWindows(nullptr);
        SetMainQueueBackend(nullptr);
    }

    // Runs the event loop until `done` holds, at most five seconds.
    static bool ProcessUntil(const std::function<bool()>& done) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < 5000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return done();
    }

    static void ProcessFor(int ms) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }

    static QDialog* OpenDialog() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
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

    static QPushButton* Button(QDialog* dialog, const QString& text) {
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == text && button->isVisible()) {
                return button;
            }
        }
        return nullptr;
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
};

// A prompt asked on an engine thread.
class EnginePrompt {
  public:
    explicit EnginePrompt(ConsentSpec spec)
        : thread_([this, spec] {
              answer_ = prompts::AskConsent(spec);
              done_ = true;
          }) {}
    ~EnginePrompt() { thread_.join(); }
    bool Done() const { return done_; }
    ConsentAnswer Answer() const { return answer_; }

  private:
    std::atomic<ConsentAnswer> answer_{ConsentAnswer::kTimedOut};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST_F(PromptDialogsTest, ConsentDialogShowsPlainTextAndAnswersWithTheClickedButton) {
    ConsentSpec spec;
    spec.who = "<b>Mallory</b> &amp; co";
    spec.note = "<a href='x'>link</a>";
    EnginePrompt prompt(spec);
    QDialog* dialog = WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Velmor");
    EXPECT_EQ(dialog->size(), QSize(480, 214));
    bool sawName = false;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        sawName = sawName || label->text() == "<b>Mallory</b> &amp; co";
    }
    EXPECT_TRUE(sawName);
    ASSERT_NE(Button(dialog, "Decline"), nullptr);
    ASSERT_NE(Button(dialog, "View only"), nullptr);
    ASSERT_NE(Button(dialog, "Full control"), nullptr);

    Button(dialog, "View only")->click();
    ASSERT_TRUE(ProcessUntil([&] { return prompt.Done(); }));
    EXPECT_EQ(prompt.Answer(), ConsentAnswer::kViewOnly);
    EXPECT_TRUE(ProcessUntil([] { return OpenDialog() == nullptr; }));
}

TEST_F(PromptDialogsTest, TwoButtonDialogWithThirdLineKeepsDeclineNextToAllow) {
    ConsentSpec spec;
    spec.sub = "third line";
    spec.showViewOnly = false;
    spec.declineLabel = "Deny";
    spec.allowLabel = "Allow admin";
    EnginePrompt prompt(spec);
    QDialog* dialog = WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->size(), QSize(480, 236));
    EXPECT_EQ(Button(dialog, "View only"), nullptr);
    const QRect allow = Button(dialog, "Allow admin")->geometry();
    const QRect deny = Button(dialog, "Deny")->geometry();
    EXPECT_EQ(allow, QRect(480 - 134, 236 - 58, 110, 34));
    EXPECT_EQ(deny, allow.translated(-120, 0));

    Button(dialog, "Allow admin")->click();
    ASSERT_TRUE(ProcessUntil([&] { return prompt.Done(); }));
    EXPECT_EQ(prompt.Answer(), ConsentAnswer::kAllow);
}

TEST_F(PromptDialogsTest, EscapeAndCloseBoxDeclineWhileReturnDoesNothing) {
    for (bool useCloseBox : {false, true}) {
        EnginePrompt prompt(ConsentSpec{});
        QDialog* dialog = WaitForDialog();
        ASSERT_NE(dialog, nullptr);
        Press(dialog, Qt::Key_Return);
        ProcessFor(200);  // time for a wrong answer to arrive
        EXPECT_FALSE(prompt.Done());
        if (useCloseBox) {
            dialog->close();
        } else {
            Press(dialog, Qt::Key_Escape);
        }
        ASSERT_TRUE(ProcessUntil([&] { return prompt.Done(); }));
        EXPECT_EQ(prompt.Answer(), ConsentAnswer::kDecline);
        ProcessUntil([] { return OpenDialog() == nullptr; });
    }
}

TEST_F(PromptDialogsTest, PasswordDialogReturnsTheTypedTextOnlyOnOk) {
    for (bool ok : {true, false}) {
        std::atomic<bool> done{false};
        bool answered = false;
        std::string typed = "untouched";
        std::thread viewer([&] {
            answered = prompts::AskPassword("Velmor Remote - password required",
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
        field->setText(QString::fromUtf8("p\xc3\xa4ss 12"));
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
        if (QDialog* dialog = OpenDialog()) {
            wasModal = dialog->windowModality() == Qt::ApplicationModal;
            Button(dialog, "Decline")->click();
            clicker.stop();
        }
    });
    clicker.start(10);
    ConsentSpec spec;
    spec.timeoutMs = 0;
    EXPECT_EQ(prompts::AskConsent(spec), ConsentAnswer::kDecline);
    EXPECT_TRUE(wasModal);
}

TEST_F(PromptDialogsTest, InvalidUtf8IsShownAsAnEmptyLine) {
    ConsentSpec spec;
    spec.title = "bad \xff\xfe title";
    EnginePrompt prompt(spec);
    QDialog* dialog = WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains("title"));
    }
    prompts::DismissAll();
    ASSERT_TRUE(ProcessUntil([&] { return prompt.Done(); }));
    EXPECT_EQ(prompt.Answer(), ConsentAnswer::kDecline);
}

}  // namespace
}  // namespace velmor::platform
