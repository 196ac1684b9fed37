#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

namespace velmor::app {

// A question or result shown modal to `window`. The message is plain text; the
// informative text is escaped, so text from the network or a file is shown as written
// and never read as markup. `done` gets true for the first button.
void ShowAlert(QWidget* window, QMessageBox::Icon icon, const QString& message,
               const QString& informative, const QString& firstButton = QString(),
               const QString& secondButton = QString(), std::function<void(bool first)> done = {});

}  // namespace velmor::app
