#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QWidget>

namespace velmor::test {

// The question shown last on `window`, while it is open; null when none is.
inline QMessageBox* OpenQuestion(QWidget& window) {
    QMessageBox* open = nullptr;
    for (QMessageBox* box : window.findChildren<QMessageBox*>()) {
        if (box->isVisible())
            open = box;
    }
    return open;
}

// Presses the question's first button (the action) or its other one.
inline void Answer(QMessageBox& box, bool first) {
    for (QAbstractButton* button : box.buttons()) {
        if ((box.buttonRole(button) == QMessageBox::AcceptRole) == first) {
            button->click();
            return;
        }
    }
    FAIL() << "no such button";
}

// Answers the question open on `window`.
inline void Answer(QWidget& window, bool first) {
    QMessageBox* box = OpenQuestion(window);
    ASSERT_NE(box, nullptr);
    Answer(*box, first);
}

}  // namespace velmor::test
