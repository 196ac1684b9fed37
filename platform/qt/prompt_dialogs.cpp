/*
 * Builds two fixed-size, always-on-top Qt dialogs with hand-placed widgets: a consent question
 * with up to three answer buttons, and a password prompt. Each dialog holds a WindowAnswer
 * callback, and its buttons and reject() all reach it through Report, which calls a copy so the
 * callback may close the window. Close clears the callback first, so later clicks report nothing,
 * then hides the window and defers its deletion to the event loop. Text arrives as UTF-8 and shows
 * as plain text, or as nothing if it is invalid.
 */
#include "platform/qt/prompt_dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStringDecoder>

namespace velmor::platform {
namespace {

using prompts::ConsentAnswer;

constexpr int kConsentWidth = 480;
constexpr int kConsentHeight = 214;
constexpr int kConsentHeightWithSub = 236;
constexpr int kPasswordWidth = 470;
constexpr int kPasswordHeight = 176;
constexpr int kButtonWidth = 110;
constexpr int kButtonHeight = 34;
constexpr int kButtonGap = 10;
constexpr int kMargin = 24;

// Text that is not valid UTF-8 is shown as nothing rather than as replacement marks.
QString FromUtf8OrEmpty(const std::string& text) {
    // A stateless decoder decodes the whole string in one call, and hasError afterwards catches
    // any invalid sequence in it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return decoder.hasError() ? QString() : decoded;
}

QFont FontOfSize(double points, bool bold = false) {
    QFont font = QApplication::font();
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

QLabel* AddLabel(QWidget* parent, const std::string& text, const QRect& frame, const QFont& font,
                 bool wrap) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(FromUtf8OrEmpty(text));
    label->setFont(font);
    label->setWordWrap(wrap);
    // Wrapped labels start at the top of their frame so extra lines grow downward; single-line
    // labels are centred vertically.
    label->setAlignment(Qt::AlignLeft | (wrap ? Qt::AlignTop : Qt::AlignVCenter));
    label->setGeometry(frame);
    return label;
}

// Floating above other windows, centred across and a third of the way down the
// main screen's free area.
void PrepareWindow(QDialog& dialog, const QString& title, int width, int height) {
    dialog.setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog.setWindowTitle(title);
    dialog.setFixedSize(width, height);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
    // On a 1920×1040 free area at the origin, a 480×214 consent window lands at x 720 and y (1040
    // − 214) / 3 = 275.
    dialog.move(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 3);
}

// Buttons answer when clicked and never take the keyboard focus, so Return and the
// space bar cannot press them.
QPushButton* MakeButton(QWidget* parent, const QString& label) {
    auto* button = new QPushButton(label, parent);
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFont(FontOfSize(13));
    return button;
}

}  // namespace

ConsentDialog::ConsentDialog(const prompts::ConsentSpec& spec, prompts::WindowAnswer answer)
    : answer_(std::move(answer)) {
    // The optional sub line pushes the note down by 20 pixels, and the extra 22 pixels of height
    // (214 to 236) keep the button row below it.
    const int height = spec.sub.empty() ? kConsentHeight : kConsentHeightWithSub;
    PrepareWindow(*this, QStringLiteral("Velmor"), kConsentWidth, height);
    const int w = kConsentWidth;

    // The icon appears only when the application has one. The text column starts at x 76 either
    // way, past the 24-pixel margin and the 36-pixel icon.
    if (const QIcon icon = QApplication::windowIcon(); !icon.isNull()) {
        auto* image = new QLabel(this);
        image->setPixmap(icon.pixmap(36, 36));
        image->setGeometry(kMargin, kMargin, 36, 36);
    }
    AddLabel(this, spec.title, QRect(76, 22, w - kMargin - 76, 26), FontOfSize(14), false);
    // When spec.whoIsName is set, this line uses 17.5 pt bold; otherwise it uses 20 pt bold.
    AddLabel(this, spec.who, QRect(76, 50, w - kMargin - 76, 36),
             spec.whoIsName ? FontOfSize(17.5, true) : FontOfSize(20, true), false);
    int noteTop = 86;
    if (!spec.sub.empty()) {
        AddLabel(this, spec.sub, QRect(76, 86, w - kMargin - 76, 20), FontOfSize(11.5), false);
        noteTop = 106;
    }
    AddLabel(this, spec.note, QRect(kMargin, noteTop + 10, w - 2 * kMargin, 48), FontOfSize(13),
             true);

    // Buttons go right to left from the right margin: allow at x 346, view only at 226, then
    // decline at 106, or at 226 when view only is hidden.
    const int top = height - kMargin - kButtonHeight;
    int left = w - kMargin - kButtonWidth;
    AddButton(spec.allowLabel, ConsentAnswer::kAllow)
        ->setGeometry(left, top, kButtonWidth, kButtonHeight);
    if (spec.showViewOnly) {
        left -= kButtonGap + kButtonWidth;
        AddButton(spec.viewOnlyLabel, ConsentAnswer::kViewOnly)
            ->setGeometry(left, top, kButtonWidth, kButtonHeight);
    }
    left -= kButtonGap + kButtonWidth;
    AddButton(spec.declineLabel, ConsentAnswer::kDecline)
        ->setGeometry(left, top, kButtonWidth, kButtonHeight);
}

QPushButton* ConsentDialog::AddButton(const std::string& label, ConsentAnswer answer) {
    QPushButton* button = MakeButton(this, FromUtf8OrEmpty(label));
    // The answer is captured by value, so each button reports its own choice.
    connect(button, &QPushButton::clicked, this, [this, answer] { Report(answer); });
    return button;
}

void ConsentDialog::Report(ConsentAnswer answer) {
    // A copy: the answer may close this window, which drops answer_ mid-call.
    if (const prompts::WindowAnswer report = answer_) {
        report(answer, {});
    }
}

// Escape and the close box land here. The base reject is not called, so the dialog only reports a
// decline and stays open until Close.
void ConsentDialog::reject() {
    Report(ConsentAnswer::kDecline);
}

// Clearing answer_ first means a click or Escape handled before the deferred delete reports
// nothing.
void ConsentDialog::Close() {
    answer_ = nullptr;
    hide();
    deleteLater();
}

PasswordDialog::PasswordDialog(const prompts::PasswordRequest& request,
                               prompts::WindowAnswer answer)
    : answer_(std::move(answer)) {
    // Unlike the consent window, the title comes from the request.
    PrepareWindow(*this, FromUtf8OrEmpty(request.title), kPasswordWidth, kPasswordHeight);
    AddLabel(this, request.message, QRect(kMargin, 20, kPasswordWidth - 2 * kMargin, 44),
             FontOfSize(13), true);

    field_ = new QLineEdit(this);
    field_->setEchoMode(QLineEdit::Password);
    field_->setFont(FontOfSize(13));
    field_->setGeometry(kMargin, 74, kPasswordWidth - 2 * kMargin, 26);

    auto* ok = new QPushButton(FromUtf8OrEmpty(request.okLabel), this);
    ok->setGeometry(346, 130, 100, 30);
    // As the default button, OK answers Return in the field and reports allow with the field's
    // text, converted to UTF-8.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this,
            [this] { Report(ConsentAnswer::kAllow, field_->text().toStdString()); });
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setGeometry(240, 130, 100, 30);
    // Without auto-default, Cancel never becomes the Return target, even when it has focus.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    // Focus starts in the field, so typing goes there at once.
    field_->setFocus();
}

void PasswordDialog::Report(ConsentAnswer answer, const std::string& typed) {
    if (const prompts::WindowAnswer report = answer_) {
        report(answer, typed);
    }
}

void PasswordDialog::reject() {
    Report(ConsentAnswer::kDecline, {});
}

void PasswordDialog::Close() {
    answer_ = nullptr;
    // The typed password is wiped from the field before the window is hidden and deleted later.
    field_->clear();
    hide();
    deleteLater();
}

}  // namespace velmor::platform
