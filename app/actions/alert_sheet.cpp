#include "app/actions/alert_sheet.h"

#include <QPushButton>
#include <QTextDocument>

namespace velmor::app {

void ShowAlert(QWidget* window, QMessageBox::Icon icon, const QString& message,
               const QString& informative, const QString& firstButton, const QString& secondButton,
               std::function<void(bool first)> done) {
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(icon);
    box->setWindowModality(Qt::WindowModal);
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
    QObject::connect(box, &QMessageBox::finished, box, [box, first, done = std::move(done)] {
        if (done)
            done(box->clickedButton() == first);
    });
    box->open();
}

}  // namespace velmor::app
