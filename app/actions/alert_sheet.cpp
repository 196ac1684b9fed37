#include "app/actions/alert_sheet.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextDocument>

namespace velmor::app {
namespace {

// Room in a title bar beside the title: the window manager's icon and buttons.
constexpr int kTitleBarButtons = 140;

// The window manager cuts a title wider than its window ("Velm… mote"): a box with a
// short question is kept as wide as its title needs, in a bold title font a quarter
// wider than the box's own (title bars often use a larger one).
void KeepRoomForTheTitle(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr)
        return;
    QFont title = box.font();
    title.setBold(true);
    title.setPointSizeF(title.pointSizeF() * 1.25);
    const int width = QFontMetrics(title).horizontalAdvance(box.windowTitle()) + kTitleBarButtons;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace

void ShowAlert(QWidget* window, QMessageBox::Icon icon, const QString& message,
               const QString& informative, const QString& firstButton, const QString& secondButton,
               std::function<void(bool first)> done) {
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(icon);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(QGuiApplication::applicationDisplayName());
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    // The text format does not reach the informative text: it is made rich text from
    // escaped plain text, so line breaks stay and nothing in it is taken as markup.
    box->setInformativeText(Qt::convertFromPlainText(informative, Qt::WhiteSpaceNormal));
    QPushButton* first = box->addButton(firstButton.isEmpty() ? QStringLiteral("OK") : firstButton,
                                        QMessageBox::AcceptRole);
    if (!secondButton.isEmpty())
        box->addButton(secondButton, QMessageBox::RejectRole);
    box->setDefaultButton(first);
    KeepRoomForTheTitle(*box);
    QObject::connect(box, &QMessageBox::finished, box, [box, first, done = std::move(done)] {
        if (done)
            done(box->clickedButton() == first);
    });
    box->open();
}

}  // namespace velmor::app
