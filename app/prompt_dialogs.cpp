/*
 * Implements the two prompt windows. ConsentDialog lays out its texts once, in the constructor,
 * sizing the window to their wrapped heights. It paints itself and its buttons, tracks the button
 * under the mouse, and reports the chosen answer through its WindowAnswer callback. Given an area
 * guard, it registers its frame in device pixels on show and move and drops it on hide and
 * destruction. PasswordDialog uses Qt child widgets for its field and buttons and reports the
 * typed text with Allow; neither dialog closes on an answer, and Close clears the callback, hides
 * the window and schedules deletion.
 */
#include "app/prompt_dialogs.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>

#include "app/ui/fonts.h"
#include "app/ui/palette.h"
#include "app/ui/primitives.h"
#include "app/ui/text_drawing.h"
#include "app/ui/window_chrome.h"
#include "platform/guarded_screen_areas.h"

namespace velmor::app {
namespace {

using prompts::ConsentAnswer;
using ui::FontRole;
using ui::Rect;

constexpr int kConsentWidth = 480;
// The least room for the note: the window is as high as it was for two lines.
constexpr double kMinNoteHeight = 48;
constexpr int kPasswordWidth = 470;
constexpr int kPasswordHeight = 176;
constexpr double kButtonWidth = 110;
constexpr double kButtonHeight = 34;
constexpr double kButtonGap = 10;
constexpr double kMargin = 24;
// The texts' left edge, right of the icon, which spans 24 to 60.
constexpr double kTextLeft = 76;

// Button ids; they also index labels_ and the answer table in mousePressEvent.
constexpr int kDecline = 0;
constexpr int kViewOnly = 1;
constexpr int kAllow = 2;

// Text that is not valid UTF-8 is shown as nothing rather than as replacement marks.
QString FromUtf8OrEmpty(const std::string& text) {
    // Stateless decoding checked with hasError: one invalid byte empties the whole string.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return decoder.hasError() ? QString() : decoded;
}

// Floating above other windows, centred across and a third of the way down the
// main screen's free area, in the current theme.
void PrepareWindow(QDialog& dialog, const QString& title, int width, int height) {
    dialog.setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog.setWindowTitle(title);
    dialog.setFixedSize(width, height);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
    // For example, a 480 x 176 window on a 1920 x 1080 free area at 0,0 goes to x 720, y 301.
    dialog.move(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 3);
    ui::ApplyWindowChrome(&dialog);
}

}  // namespace

ConsentDialog::ConsentDialog(const prompts::ConsentSpec& spec, prompts::WindowAnswer answer)
    : title_(FromUtf8OrEmpty(spec.title)),
      who_(FromUtf8OrEmpty(spec.who)),
      sub_(FromUtf8OrEmpty(spec.sub)),
      note_(FromUtf8OrEmpty(spec.note)),
      labels_{FromUtf8OrEmpty(spec.declineLabel), FromUtf8OrEmpty(spec.viewOnlyLabel),
              FromUtf8OrEmpty(spec.allowLabel)},
      whoIsName_(spec.whoIsName),
      showViewOnly_(spec.showViewOnly),
      guardIn_(spec.guardIn),
      answer_(std::move(answer)) {
    // Every text shows whole: a line that does not fit wraps, and the window grows.
    const double textRight = kConsentWidth - kMargin;
    // The who line is given at least 36 points; paintEvent wraps it only when the rect came out
    // taller than that.
    const FontRole whoRole = whoIsName_ ? FontRole::kTitle : FontRole::kHeadline;
    const double whoHeight =
        std::max(36.0, ui::WrappedTextHeight(nullptr, who_, whoRole, textRight - kTextLeft));
    whoRect_ = Rect{kTextLeft, 50, textRight, 50 + whoHeight};
    double y = whoRect_.bottom;
    if (!sub_.isEmpty()) {
        const double subHeight = std::max(
            22.0, ui::WrappedTextHeight(nullptr, sub_, FontRole::kSmall, textRight - kTextLeft));
        subRect_ = Rect{kTextLeft, y, textRight, y + subHeight};
        y = subRect_.bottom;
    }
    // The note starts at the left margin, not at kTextLeft, so it wraps at textRight - kMargin,
    // which is 432 points.
    const double noteHeight =
        std::max(kMinNoteHeight,
                 ui::WrappedTextHeight(nullptr, note_, FontRole::kBody, textRight - kMargin));
    noteRect_ = Rect{kMargin, y + 10, textRight, y + 10 + noteHeight};
    // For example, a one-line who and no sub give who 50..86, note 96..144, and a window height of
    // 144 + 12 + 34 + 24 = 214.
    const double height = noteRect_.bottom + 12 + kButtonHeight + kMargin;
    PrepareWindow(*this, QStringLiteral("Velmor"), kConsentWidth,
                  static_cast<int>(std::ceil(height)));
    setMouseTracking(true);
    // A guarded dialog appears without taking the focus from the active window.
    if (guardIn_ != nullptr) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    }
}

ConsentDialog::~ConsentDialog() {
    // Unguard runs here as well as on hide.
    Unguard();
}

void ConsentDialog::GuardArea() {
    if (guardIn_ == nullptr) {
        return;
    }
    // frameGeometry includes the window frame, in logical pixels. Flooring the scaled origin and
    // ceiling the scaled size gives a device-pixel box that covers the whole frame. At ratio 1.5,
    // x 101 becomes 151 and width 480 becomes 720.
    const QRect frame = frameGeometry();
    const double scale = devicePixelRatioF();
    guardIn_->Guard(this, static_cast<int>(std::floor(frame.x() * scale)),
                    static_cast<int>(std::floor(frame.y() * scale)),
                    static_cast<int>(std::ceil(frame.width() * scale)),
                    static_cast<int>(std::ceil(frame.height() * scale)));
}

void ConsentDialog::Unguard() {
    if (guardIn_ != nullptr) {
        guardIn_->Unguard(this);
    }
}

void ConsentDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    GuardArea();
}

void ConsentDialog::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // Moves before the first show are ignored; showEvent registers the place the window is shown
    // at.
    if (isVisible()) {
        GuardArea();
    }
}

void ConsentDialog::hideEvent(QHideEvent* event) {
    Unguard();
    QDialog::hideEvent(event);
}

// The buttons are right-aligned on the bottom margin: Allow last, View only to its left when
// shown, and Decline left of the leftmost. On a 480-wide window without View only, Allow spans 346
// to 456 and Decline 226 to 336.
Rect ConsentDialog::ButtonRect(int button) const {
    const double w = width();
    const double h = height();
    const Rect allow{w - kMargin - kButtonWidth, h - kMargin - kButtonHeight, w - kMargin,
                     h - kMargin};
    const auto leftOf = [](const Rect& r) {
        return Rect{r.left - kButtonGap - kButtonWidth, r.top, r.left - kButtonGap, r.bottom};
    };
    // Without View only, its rect is empty.
    const Rect viewOnly = showViewOnly_ ? leftOf(allow) : Rect{};
    switch (button) {
        case kAllow:
            return allow;
        case kViewOnly:
            return viewOnly;
        default:
            return leftOf(showViewOnly_ ? viewOnly : allow);
    }
}

int ConsentDialog::ButtonAt(const QPointF& point) const {
    // The ids are tried in order; -1 means the point is on no button.
    for (const int button : {kDecline, kViewOnly, kAllow}) {
        if (ui::PtInRect(ButtonRect(button), ui::Point{point.x(), point.y()})) {
            return button;
        }
    }
    return -1;
}

void ConsentDialog::paintEvent(QPaintEvent* /*event*/) {
    const ui::Palette& c = ui::P();
    const double w = width();
    QPainter p(this);
    ui::FillSolid(p, Rect{0, 0, w, static_cast<double>(height())}, c[1]);
    if (const QIcon icon = QApplication::windowIcon(); !icon.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The 72-pixel pixmap is drawn into 36 points, and smooth scaling keeps it sharp at higher
        // pixel densities.
        p.drawPixmap(QRect(24, 24, 36, 36), icon.pixmap(72, 72));
    }
    ui::DrawLine(p, Rect{kTextLeft, 22, w - kMargin, 48}, title_, FontRole::kBodyLarge, c[3], 0);
    const FontRole whoRole = whoIsName_ ? FontRole::kTitle : FontRole::kHeadline;
    // whoRect_ taller than its 36-point floor means the text needed wrapping; otherwise it is
    // drawn as one line.
    if (whoRect_.Height() > 36) {
        ui::DrawTrackedText(p, whoRect_, who_, whoRole, c[3], 0, ui::kTextWrap);
    } else {
        ui::DrawLine(p, whoRect_, who_, whoRole, c[3], 0);
    }
    if (!sub_.isEmpty()) {
        ui::DrawTrackedText(p, subRect_, sub_, FontRole::kSmall, c[5], 0,
                            subRect_.Height() > 22 ? ui::kTextWrap : ui::kTextMiddle);
    }
    ui::DrawTrackedText(p, noteRect_, note_, FontRole::kBody, c[4], 0, ui::kTextWrap);

    // Decline and View only are outlined buttons, coloured differently while hot; Allow is drawn
    // filled after the loop.
    for (const int button : {kDecline, kViewOnly}) {
        if (button == kViewOnly && !showViewOnly_) {
            continue;
        }
        const Rect r = ButtonRect(button);
        const bool hot = hot_ == button;
        ui::FrameRoundRectAA(p, r, 7, hot ? c[8] : c[1], hot ? c[5] : c[7]);
        ui::DrawLine(p, r, labels_[button], FontRole::kBody, c[4], ui::kTextCentre);
    }
    const Rect allow = ButtonRect(kAllow);
    ui::FillRoundRectAA(p, allow, 7, c[9]);
    ui::DrawLine(p, allow, labels_[kAllow], FontRole::kBody, c[10], ui::kTextCentre);
}

void ConsentDialog::SetHot(int button) {
    if (hot_ != button) {
        hot_ = button;
        update();
    }
}

void ConsentDialog::mouseMoveEvent(QMouseEvent* event) {
    SetHot(ButtonAt(event->position()));
}

void ConsentDialog::leaveEvent(QEvent* /*event*/) {
    SetHot(-1);
}

void ConsentDialog::mousePressEvent(QMouseEvent* event) {
    static constexpr ConsentAnswer kAnswers[] = {ConsentAnswer::kDecline, ConsentAnswer::kViewOnly,
                                                 ConsentAnswer::kAllow};
    // button is 0 to 2 here and indexes kAnswers, which follows the id order.
    if (const int button = ButtonAt(event->position()); button >= 0) {
        Report(kAnswers[button]);
    }
}

void ConsentDialog::Report(ConsentAnswer answer) {
    // A copy: the answer may close this window, which drops answer_ mid-call.
    if (const prompts::WindowAnswer report = answer_) {
        report(answer, {});
    }
}

// Escape lands here and answers Decline; since QDialog::reject is not called, the window stays
// open until Close.
void ConsentDialog::reject() {
    Report(ConsentAnswer::kDecline);
}

void ConsentDialog::Close() {
    // Clearing answer_ first makes any later Report do nothing; deleteLater defers the delete, so
    // a Close called from inside the answer callback does not delete the dialog while its own
    // handler still runs.
    answer_ = nullptr;
    hide();
    deleteLater();
}

PasswordDialog::PasswordDialog(const prompts::PasswordRequest& request,
                               prompts::WindowAnswer answer)
    : message_(FromUtf8OrEmpty(request.message)), answer_(std::move(answer)) {
    PrepareWindow(*this, FromUtf8OrEmpty(request.title), kPasswordWidth, kPasswordHeight);

    // Owned by the dialog as its Qt parent.
    field_ = new QLineEdit(this);
    field_->setEchoMode(QLineEdit::Password);
    field_->setFont(ui::Fnt(FontRole::kBody));
    field_->setFrame(false);
    // Placed below the message box, which ends at 64.
    field_->setGeometry(24, 74, kPasswordWidth - 48, 26);

    auto* ok = new QPushButton(FromUtf8OrEmpty(request.okLabel), this);
    // Fixed for the 470 x 176 window: OK ends at 446, 24 points from the right edge, and Cancel
    // sits 6 points to its left.
    ok->setGeometry(346, 130, 100, 30);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this,
            [this] { Report(ConsentAnswer::kAllow, field_->text().toStdString()); });
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setGeometry(240, 130, 100, 30);
    // Not auto-default, so Enter in the field goes to OK, the default button.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    for (QPushButton* button : {ok, cancel}) {
        button->setFont(ui::Fnt(FontRole::kBody));
    }
    field_->setFocus();
}

void PasswordDialog::paintEvent(QPaintEvent* /*event*/) {
    const double w = width();
    QPainter p(this);
    ui::FillSolid(p, Rect{0, 0, w, static_cast<double>(height())}, ui::P()[0]);
    ui::DrawTrackedText(p, Rect{kMargin, 20, w - kMargin, 64}, message_, FontRole::kBody,
                        ui::P()[3], 0, ui::kTextWrap);
}

void PasswordDialog::Report(ConsentAnswer answer, const std::string& typed) {
    if (const prompts::WindowAnswer report = answer_) {
        report(answer, typed);
    }
}

void PasswordDialog::reject() {
    // Decline carries no text.
    Report(ConsentAnswer::kDecline, {});
}

void PasswordDialog::Close() {
    answer_ = nullptr;
    // The typed password is cleared from the field before the window goes.
    field_->clear();
    hide();
    deleteLater();
}

}  // namespace velmor::app
