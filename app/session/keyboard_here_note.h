#pragma once

#include <QWidget>

namespace velmor::app {

// The line across the top of a session's picture while its keyboard is back on this
// computer (Ctrl+Alt+0): what the keys do now and how to give them to the session
// again. Clicks go through it to the picture. Follows its parent's width. Main thread
// only.
class KeyboardHereNote final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kHeight = 28;

    explicit KeyboardHereNote(QWidget* parent);

    static QString Text();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmor::app
