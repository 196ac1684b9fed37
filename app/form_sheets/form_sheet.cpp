#include "app/form_sheets/form_sheet.h"

#include <algorithm>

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

constexpr int kFieldPitch = 58;
constexpr int kMargin = 24;
constexpr int kFieldWidth = 422;

QPalette FieldPalette(QPalette palette) {
    palette.setColor(QPalette::Base, ui::Col(ui::P()[2]));
    palette.setColor(QPalette::Text, ui::Col(ui::P()[3]));
    return palette;
}

QPushButton* AddButton(QWidget* parent, const QString& title, int x, int width, int y) {
    auto* button = new QPushButton(title, parent);
    button->setGeometry(x, y, width, 30);
    button->setAutoDefault(false);
    return button;
}

}  // namespace

FormSheet::FormSheet(const FormSheetSpec& spec, QWidget* window)
    : QDialog(window), heading_(spec.heading), explain_(spec.explain), check_(spec.check) {
    const int fieldTop = explain_.isEmpty() ? 62 : 96;
    const int height = static_cast<int>(spec.labels.size()) * kFieldPitch + fieldTop + 66;
    setFixedSize(kWidth, height);
    setWindowTitle(spec.heading);
    ui::ApplyWindowChrome(this);

    for (int i = 0; i < spec.labels.size(); ++i) {
        const int y = fieldTop + kFieldPitch * i;
        auto* field = new QLineEdit(this);
        field->setGeometry(kMargin, y + 20, kFieldWidth, 26);
        field->setFont(ui::Fnt(ui::FontRole::kBody));
        field->setFrame(false);
        field->setPalette(FieldPalette(field->palette()));
        if (spec.secure) {
            field->setEchoMode(QLineEdit::Password);
        }
        if (i < spec.placeholders.size()) {
            field->setPlaceholderText(spec.placeholders[i]);
        }
        if (i < spec.prefills.size() && !spec.prefills[i].isEmpty()) {
            field->setText(spec.prefills[i]);
        }
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setText(spec.labels[i]);
        label->setGeometry(kMargin, y, kFieldWidth, 16);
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

    const int buttonTop = height - 46;
    QPushButton* ok = AddButton(this, spec.okTitle, 346, 96, buttonTop);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { Finish(true, false); });
    QPushButton* cancel = AddButton(this, QStringLiteral("Cancel"), 240, 96, buttonTop);
    connect(cancel, &QPushButton::clicked, this, [this] { Finish(false, false); });
    if (!spec.tertiaryTitle.isEmpty()) {
        QPushButton* third = AddButton(this, spec.tertiaryTitle, kMargin, 170, buttonTop);
        connect(third, &QPushButton::clicked, this, [this] { Finish(true, true); });
    }
    if (!fields_.isEmpty()) {
        fields_.front()->setFocus();
    }
}

void FormSheet::Present() {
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

void FormSheet::reject() {
    Finish(false, false);
}

bool FormSheet::PassesCheck() {
    if (!check_) {
        return true;
    }
    const FormProblem problem = check_(Values());
    if (problem.text.isEmpty()) {
        return true;
    }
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
    // On the caption's line, right of the caption: beside the field, inside the sheet.
    if (!fields_.isEmpty()) {
        const int index = std::clamp(problem.field, 0, static_cast<int>(fields_.size()) - 1);
        problem_->setGeometry(fieldLabels_[index]->geometry());
        fields_[index]->setFocus();
        fields_[index]->selectAll();
    }
    problem_->setText(problem.text);
    problem_->show();
    return false;
}

void FormSheet::Finish(bool ok, bool tertiary) {
    if (finished_) {
        return;
    }
    if (ok && !tertiary && !PassesCheck()) {
        return;
    }
    finished_ = true;
    const QStringList values = Values();
    FormSheetDone completion = std::move(onDone_);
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
    ui::DrawLine(p, ui::Rect{kMargin, 20, right, 46}, heading_, ui::FontRole::kTitle, ui::P()[3],
                 0);
    if (!explain_.isEmpty()) {
        ui::DrawTrackedText(p, ui::Rect{kMargin, 50, right, 90}, explain_, ui::FontRole::kSmall,
                            ui::P()[4], 0, ui::kTextWrap);
    }
}

}  // namespace velmor::app
