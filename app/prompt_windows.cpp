/*
 * Opens the consent and password questions as Qt dialogs and returns each behind a PromptWindow
 * handle whose destruction closes it. Each dialog is created with the caller's answer callback,
 * presented, then wrapped. RunEventsUntil lets a caller wait for an answer while a nested event
 * loop keeps the dialogs responsive.
 */
#include "app/prompt_windows.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include "app/prompt_dialogs.h"
#include "platform/host_prompts.h"

namespace velmor::app {
namespace {

using prompts::PromptWindow;

template <typename Dialog>
class DialogWindow final : public PromptWindow {
  public:
    explicit DialogWindow(Dialog* dialog) : dialog_(dialog) {}
    ~DialogWindow() override {
        if (dialog_) {
            dialog_->Close();
        }
    }

  private:
    // Does not own the dialog: it reads null once the dialog object is destroyed, which the
    // destructor's check depends on.
    QPointer<Dialog> dialog_;
};

// A modal prompt blocks the rest of the application; otherwise the prompt comes to
// the front and asks for the user's attention, since nobody may be looking.
void Present(QDialog* dialog, bool modal) {
    if (modal) {
        dialog->setWindowModality(Qt::ApplicationModal);
    }
    dialog->show();
    dialog->raise();
    // A dialog marked to show without activating is raised but left unfocused.
    if (!dialog->testAttribute(Qt::WA_ShowWithoutActivating)) {
        dialog->activateWindow();
    }
    if (!modal) {
        QApplication::alert(dialog);
    }
}

class QtPromptWindows final : public prompts::PromptWindows {
  public:
    std::unique_ptr<PromptWindow> OpenConsent(const prompts::ConsentSpec& spec, bool modal,
                                              prompts::WindowAnswer answer) override {
        auto* dialog = new ConsentDialog(spec, std::move(answer));
        Present(dialog, modal);
        return std::make_unique<DialogWindow<ConsentDialog>>(dialog);
    }

    std::unique_ptr<PromptWindow> OpenPassword(const prompts::PasswordRequest& request, bool modal,
                                               prompts::WindowAnswer answer) override {
        auto* dialog = new PasswordDialog(request, std::move(answer));
        Present(dialog, modal);
        return std::make_unique<DialogWindow<PasswordDialog>>(dialog);
    }

    bool OnInterfaceThread() const override {
        const QCoreApplication* app = QCoreApplication::instance();
        return app != nullptr && QThread::currentThread() == app->thread();
    }

    // Checks once before entering the loop, then only on each 50 ms timer tick, so a finish is
    // noticed up to one interval late.
    void RunEventsUntil(const std::function<bool()>& finished) override {
        if (finished()) {
            return;
        }
        QEventLoop loop;
        QTimer check;
        check.setInterval(50);
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (finished()) {
                loop.quit();
            }
        });
        check.start();
        loop.exec();
    }
};

}  // namespace

std::shared_ptr<prompts::PromptWindows> MakeQtPromptWindows() {
    return std::make_shared<QtPromptWindows>();
}

}  // namespace velmor::app
