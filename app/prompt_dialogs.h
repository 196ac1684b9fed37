#pragma once

#include <QDialog>

#include "app/ui/geometry.h"
#include "platform/host_prompts.h"

class QLineEdit;

namespace velmor::app {

// The consent question, drawn with the interface toolkit in the current theme: the
// application icon, title, who asks, an optional third line, a wrapped note and up to
// three buttons (decline, view only, allow) along the bottom right. The window grows to
// show every line of its texts whole. Escape and the close box answer "decline"; Return
// does nothing. Texts are drawn as plain text; text that is not valid UTF-8 is drawn as
// nothing. A question guarded from remote input takes no keyboard focus and guards its
// screen area while it shows.
class ConsentDialog final : public QDialog {
  public:
    ConsentDialog(const prompts::ConsentSpec& spec, prompts::WindowAnswer answer);
    ~ConsentDialog() override;

    // Stops reporting answers and removes the window once control returns to the
    // event loop (it may be closing from inside its own click handler).
    void Close();

    void reject() override;

    // The buttons' rects in the window: decline, view only (empty when hidden), allow.
    ui::Rect ButtonRect(int button) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    int ButtonAt(const QPointF& point) const;
    void GuardArea();
    void Unguard();
    void SetHot(int button);
    void Report(prompts::ConsentAnswer answer);

    QString title_, who_, sub_, note_;
    QString labels_[3];
    bool whoIsName_;
    bool showViewOnly_;
    // Where the window guards its area from remote presses; null when it does not.
    prompts::GuardedScreenAreas* guardIn_;
    // Laid out once, for the texts given: where who, sub and note are drawn.
    ui::Rect whoRect_, subRect_, noteRect_;
    int hot_ = -1;  // the button under the pointer
    prompts::WindowAnswer answer_;
};

// The password question: a message, a hidden text field, OK (Return) and Cancel
// (Escape); the close box cancels.
class PasswordDialog final : public QDialog {
  public:
    PasswordDialog(const prompts::PasswordRequest& request, prompts::WindowAnswer answer);

    void Close();

    void reject() override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void Report(prompts::ConsentAnswer answer, const std::string& typed);

    QString message_;
    QLineEdit* field_;
    prompts::WindowAnswer answer_;
};

}  // namespace velmor::app
