#pragma once

#include <QDialog>

#include "platform/host_prompts.h"

class QLineEdit;
class QPushButton;

namespace velmor::platform {

// The consent question: title, who asks, an optional third line, a note and up to
// three buttons. Escape and the close box answer "decline"; Return does nothing.
// Every text is shown as plain text, never interpreted as markup.
class ConsentDialog final : public QDialog {
  public:
    ConsentDialog(const prompts::ConsentSpec& spec, prompts::WindowAnswer answer);

    // Stops reporting answers and removes the window once control returns to the
    // event loop (it may be closing from inside its own click handler).
    void Close();

    void reject() override;

  private:
    QPushButton* AddButton(const std::string& label, prompts::ConsentAnswer answer);
    void Report(prompts::ConsentAnswer answer);

    prompts::WindowAnswer answer_;
};

// The password question: a message, a hidden text field, OK (Return) and Cancel
// (Escape); the close box cancels.
class PasswordDialog final : public QDialog {
  public:
    PasswordDialog(const prompts::PasswordRequest& request, prompts::WindowAnswer answer);

    void Close();

    void reject() override;

  private:
    void Report(prompts::ConsentAnswer answer, const std::string& typed);

    QLineEdit* field_;
    prompts::WindowAnswer answer_;
};

}  // namespace velmor::platform
