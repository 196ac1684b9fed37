#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace velmor::app {

// A form shown as a sheet on the main window: a heading, a sentence, labelled fields and
// up to three buttons (Cancel, OK and an optional third).
struct FormRequest {
    QString heading;
    QString explanation;
    QStringList labels;
    QStringList placeholders;
    QStringList prefills;
    bool secure = false;
    QString okTitle;
    // Empty for no third button.
    QString thirdTitle;
};

// ok: the OK button; third: the third button (values then unread); neither: Cancel.
using FormDone = std::function<void(bool ok, const QStringList& values, bool third)>;
// Shows the form and calls `done` once, on the main thread. Provided by the shell.
using ShowForm = std::function<void(const FormRequest& request, FormDone done)>;

}  // namespace velmor::app
