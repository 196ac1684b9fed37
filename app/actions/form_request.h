#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace velmor::app {

// What is wrong with a form's values: the text shown beside the field it concerns
// (`field`, an index into the labels). An empty text means nothing is wrong.
struct FormProblem {
    int field = 0;
    QString text;
};
// Judges the values when OK is pressed; while it finds a problem the form stays open.
using FormCheck = std::function<FormProblem(const QStringList& values)>;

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
    // Empty: every OK closes the form.
    FormCheck check;
};

// ok: the OK button; third: the third button (values then unread); neither: Cancel.
using FormDone = std::function<void(bool ok, const QStringList& values, bool third)>;
// Shows the form and calls `done` once, on the main thread. Provided by the shell.
using ShowForm = std::function<void(const FormRequest& request, FormDone done)>;

}  // namespace velmor::app
