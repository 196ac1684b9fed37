#pragma once

#include <QString>
#include <QWidget>

namespace velmor::app {

// The card an ended session's tab shows over its last picture: why the session ended
// (a headline) and what is left to do. It dims the picture behind it, follows its
// parent's size and lets no input through to it. Main thread only.
class SessionEndedBanner final : public QWidget {
    Q_OBJECT

  public:
    SessionEndedBanner(QString headline, QString detail, QWidget* parent);

    const QString& Headline() const { return headline_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QString headline_;
    QString detail_;
};

}  // namespace velmor::app
