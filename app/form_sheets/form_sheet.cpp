/*
 * Builds a window-modal form dialog from a FormSheetSpec: a painted heading and explanation, one
 * captioned line edit per label, and OK, Cancel and an optional third button. The constructor
 * measures the heading and explanation to find fieldTop_. PlaceFields then sets the captions,
 * fields and buttons and fixes the dialog's size. On OK, PassesCheck runs the spec's check and
 * shows any problem beside or under a caption, placing the fields again. Finish is the one way
 * out: it acts once and hands the values to the stored completion after done().
 */
#include "app/form_sheets/form_sheet.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include "app/ui/fonts.h"
#include "app/ui/palette.h"
#include "app/ui/primitives.h"
#include "app/ui/text_drawing.h"
#include "app/ui/window_chrome.h"

namespace velmor::app {
namespace {

// A row: 16 of caption, 4, a 26-high field, then 12 before the next caption.
constexpr int kFieldPitch = 58;
constexpr int kMargin = 24;
constexpr int kFieldWidth = 422;
constexpr int kHeadingTop = 20;
// One line of the title font is drawn centred in this much.
constexpr int kHeadingLine = 26;
constexpr int kExplainGap = 4;
constexpr int kExplainRoom = 40;
constexpr int kCaptionHeight = 16;

QPalette FieldPalette(QPalette palette) {
    palette.setColor(QPalette::Base, ui::Col(ui::P()[2]));
    palette.setColor(QPalette::Text, ui::Col(ui::P()[3]));
    return palette;
}

// Buttons start at y 0; PlaceFields moves them to the bottom. Auto-default is off, so Enter goes
// only to the default button.
QPushButton* AddButton(QWidget* parent, const QString& title, int x, int width) {
    auto* button = new QPushButton(title, parent);
    button->setGeometry(x, 0, width, 30);
    button->setAutoDefault(false);
    return button;
}

// Between a caption and a problem shown on its line.
constexpr int kProblemGap = 12;

// Measured at the field width, which is the width the text is drawn in.
int WrappedHeight(const QString& text, ui::FontRole role) {
    return static_cast<int>(ui::WrappedTextHeight(nullptr, text, role, kFieldWidth));
}

}  // namespace

FormSheet::FormSheet(const FormSheetSpec& spec, QWidget* window)
    : QDialog(window), heading_(spec.heading), explain_(spec.explain), check_(spec.check) {
    // The heading is drawn whole inside; a title bar would cut a long one short.
    setWindowTitle(QGuiApplication::applicationDisplayName());
    ui::ApplyWindowChrome(this);
    // A heading or an explanation too long for its room wraps, and what is under it moves
    // down: the sheet never cuts its own words.
    headingWraps_ =
        QFontMetricsF(ui::Fnt(ui::FontRole::kTitle)).horizontalAdvance(heading_) > kFieldWidth;
    headingHeight_ = headingWraps_
                         ? std::max(kHeadingLine, WrappedHeight(heading_, ui::FontRole::kTitle))
                         : kHeadingLine;
    const int explainTop = kHeadingTop + headingHeight_ + kExplainGap;
    // The explanation reserves at least 40, even when it is one short line.
    explainHeight_ = std::max(kExplainRoom, WrappedHeight(explain_, ui::FontRole::kSmall));
    // With an unwrapped heading, explainTop is 20 + 26 + 4 = 50. Fields then start at 62 with no
    // explanation, or at 50 + 40 + 6 = 96 with a short one.
    fieldTop_ = explain_.isEmpty() ? explainTop + 12 : explainTop + explainHeight_ + 6;

    for (int i = 0; i < spec.labels.size(); ++i) {
        auto* field = new QLineEdit(this);
        field->setFont(ui::Fnt(ui::FontRole::kBody));
        field->setFrame(false);
        field->setPalette(FieldPalette(field->palette()));
        if (spec.secure) {
            field->setEchoMode(QLineEdit::Password);
        }
        // Placeholders and prefills may be shorter than the labels; missing or empty entries leave
        // the field as created.
        if (i < spec.placeholders.size()) {
            field->setPlaceholderText(spec.placeholders[i]);
        }
        if (i < spec.prefills.size() && !spec.prefills[i].isEmpty()) {
            field->setText(spec.prefills[i]);
        }
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setText(spec.labels[i]);
        label->setFont(ui::Fnt(ui::FontRole::kCaption));
        QPalette labelPalette = label->palette();
        labelPalette.setColor(QPalette::WindowText, ui::Col(ui::P()[4]));
        label->setPalette(labelPalette);
        fields_.append(field);
        fieldLabels_.append(label);
        // A problem shown stays until the text it is about changes.
        connect(field, &QLineEdit::textEdited, this, [this] {
            if (problem_ != nullptr) {
                problem_->hide();
            }
        });
    }

    // OK is the default button, so Enter runs Finish(true, false) and, with it, the check.
    QPushButton* ok = AddButton(this, spec.okTitle, 346, 96);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { Finish(true, false); });
    buttons_.append(ok);
    QPushButton* cancel = AddButton(this, QStringLiteral("Cancel"), 240, 96);
    connect(cancel, &QPushButton::clicked, this, [this] { Finish(false, false); });
    buttons_.append(cancel);
    if (!spec.tertiaryTitle.isEmpty()) {
        QPushButton* third = AddButton(this, spec.tertiaryTitle, kMargin, 170);
        // The third button finishes with ok and tertiary both true, which skips the check.
        connect(third, &QPushButton::clicked, this, [this] { Finish(true, true); });
        buttons_.append(third);
    }
    // -1 matches no row, so no caption gets extra room.
    PlaceFields(-1, 0);
    if (!fields_.isEmpty()) {
        fields_.front()->setFocus();
    }
}

void FormSheet::PlaceFields(int roomBelowCaption, int room) {
    int y = fieldTop_;
    for (int i = 0; i < fields_.size(); ++i) {
        // The extra room pushes row i's field and every later row down.
        const int extra = i == roomBelowCaption ? room : 0;
        fieldLabels_[i]->setGeometry(kMargin, y, kFieldWidth, kCaptionHeight);
        fields_[i]->setGeometry(kMargin, y + 20 + extra, kFieldWidth, 26);
        y += kFieldPitch + extra;
    }
    // The buttons sit 46 above the bottom, 30 high, leaving 16 under them. Two fields from 62 end
    // at 178, so the height is 244 and the buttons sit at 198.
    const int height = y + 66;
    for (QPushButton* button : buttons_) {
        button->move(button->x(), height - 46);
    }
    setFixedSize(kWidth, height);
}

void FormSheet::Present() {
    // Blocks only the parent window; open() returns at once, and results arrive through Finish's
    // completion.
    setWindowModality(Qt::WindowModal);
    open();
}

QStringList FormSheet::Values() const {
    QStringList values;
    for (const QLineEdit* field : fields_) {
        values.append(field->text());
    }
    return values;
}

// Escape and closing go through Finish, so the completion still runs, with ok false.
void FormSheet::reject() {
    Finish(false, false);
}

bool FormSheet::PassesCheck() {
    if (!check_) {
        return true;
    }
    const FormProblem problem = check_(Values());
    // A problem with no text means the values pass.
    if (problem.text.isEmpty()) {
        return true;
    }
    // Created once and reused for later problems.
    if (problem_ == nullptr) {
        problem_ = new QLabel(this);
        problem_->setObjectName(QStringLiteral("problem"));
        problem_->setTextFormat(Qt::PlainText);
        problem_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        problem_->setFont(ui::Fnt(ui::FontRole::kCaption));
        QPalette palette = problem_->palette();
        palette.setColor(QPalette::WindowText, ui::Col(ui::P()[16]));
        problem_->setPalette(palette);
    }
    // On the caption's line, right of the caption, when it fits there; otherwise whole
    // under the caption, the fields below moving down to make room.
    if (!fields_.isEmpty()) {
        // An out-of-range field index lands on the first or last field.
        const int index = std::clamp(problem.field, 0, static_cast<int>(fields_.size()) - 1);
        const QLabel* caption = fieldLabels_[index];
        const QFontMetrics metrics(problem_->font());
        // Room left on the caption's line: the field width, less the caption's text and a 12 gap.
        const int besideCaption = kFieldWidth -
                                  QFontMetrics(caption->font()).horizontalAdvance(caption->text()) -
                                  kProblemGap;
        const bool beside = metrics.horizontalAdvance(problem.text) <= besideCaption;
        problem_->setWordWrap(!beside);
        problem_->setAlignment(beside ? Qt::AlignRight | Qt::AlignVCenter
                                      : Qt::AlignLeft | Qt::AlignTop);
        // The wrapped height at the field width, used as the label's height and the room made
        // under the caption.
        const int lines = beside ? 0
                                 : metrics
                                       .boundingRect(QRect(0, 0, kFieldWidth, 10000),
                                                     Qt::TextWordWrap | Qt::AlignLeft, problem.text)
                                       .height();
        // The caption-to-field gap grows by the problem's height plus 2.
        PlaceFields(index, beside ? 0 : lines + 2);
        problem_->setGeometry(
            beside ? caption->geometry()
                   : QRect(kMargin, caption->geometry().bottom() + 3, kFieldWidth, lines));
        // Selecting the text lets the next typing replace it.
        fields_[index]->setFocus();
        fields_[index]->selectAll();
    }
    problem_->setText(problem.text);
    problem_->show();
    return false;
}

void FormSheet::Finish(bool ok, bool tertiary) {
    // Guards against a second call, such as a click arriving after the sheet has finished.
    if (finished_) {
        return;
    }
    if (ok && !tertiary && !PassesCheck()) {
        return;
    }
    finished_ = true;
    const QStringList values = Values();
    // Moved out first, so the completion can run only once.
    FormSheetDone completion = std::move(onDone_);
    // The dialog closes before the completion runs, with the values taken before closing.
    done(ok ? QDialog::Accepted : QDialog::Rejected);
    if (completion) {
        completion(ok, values, tertiary);
    }
}

void FormSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double right = width() - kMargin;
    ui::FillSolid(p, ui::Rect{0, 0, static_cast<double>(width()), static_cast<double>(height())},
                  ui::P()[0]);
    // The same heading height the constructor used for fieldTop_, so the painted text and the
    // fields line up.
    const double headingBottom = kHeadingTop + headingHeight_;
    if (headingWraps_) {
        ui::DrawTrackedText(p, ui::Rect{kMargin, kHeadingTop, right, headingBottom}, heading_,
                            ui::FontRole::kTitle, ui::P()[3], 0, ui::kTextWrap);
    } else {
        ui::DrawLine(p, ui::Rect{kMargin, kHeadingTop, right, headingBottom}, heading_,
                     ui::FontRole::kTitle, ui::P()[3], 0);
    }
    if (!explain_.isEmpty()) {
        const double top = headingBottom + kExplainGap;
        // Drawn in the explainHeight_ box that fieldTop_ left room for.
        ui::DrawTrackedText(p, ui::Rect{kMargin, top, right, top + explainHeight_}, explain_,
                            ui::FontRole::kSmall, ui::P()[4], 0, ui::kTextWrap);
    }
}

}  // namespace velmor::app
