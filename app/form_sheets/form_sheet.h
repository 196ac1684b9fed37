#pragma once

#include <functional>

#include <QDialog>
#include <QStringList>

#include "app/actions/form_request.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace velmor::app {

// What a form sheet asks: a heading, an optional explanation and one text field per
// label. Shorter placeholder and prefill lists leave later fields empty.
struct FormSheetSpec {
    QString heading;
    QString explain;
    QStringList labels;
    QStringList placeholders;
    QStringList prefills;
    bool secure = false;  // every field hides what is typed
    QString okTitle;
    QString tertiaryTitle;  // a third button only when not empty
    FormCheck check;        // OK keeps the sheet open while it finds a problem
};

// ok, the text of every field in order (also after Cancel), tertiary.
using FormSheetDone = std::function<void(bool ok, const QStringList& values, bool tertiary)>;

// A small form over the main window: window-modal, opened with open() so the event loop
// keeps running, its texts plain (never read as markup). Return presses OK, Escape
// Cancel; the completion runs once, after the sheet has closed. A problem the check
// finds is shown beside its field, and the sheet stays open until it is mended.
class FormSheet : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kWidth = 470;

    FormSheet(const FormSheetSpec& spec, QWidget* window);

    void SetOnDone(FormSheetDone done) { onDone_ = std::move(done); }
    // Shows the sheet over its window and returns at once.
    void Present();
    QStringList Values() const;

    void reject() override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void Finish(bool ok, bool tertiary);
    // True when the check finds nothing wrong; otherwise shows the problem.
    bool PassesCheck();
    // Places the captions and fields from fieldTop_ down, with `room` more under the
    // caption of field `roomBelowCaption` (for a problem too long for the caption's line),
    // then the buttons, and sizes the sheet to them.
    void PlaceFields(int roomBelowCaption, int room);

    QString heading_;
    QString explain_;
    bool headingWraps_ = false;
    int headingHeight_ = 0;
    int explainHeight_ = 0;
    int fieldTop_ = 0;
    QList<QLineEdit*> fields_;
    QList<QPushButton*> buttons_;
    QList<QLabel*> fieldLabels_;
    FormCheck check_;
    QLabel* problem_ = nullptr;
    FormSheetDone onDone_;
    bool finished_ = false;
};

}  // namespace velmor::app
