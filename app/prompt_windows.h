#pragma once

#include <memory>

#include "platform/host_prompts.h"

namespace velmor::app {

// Qt dialogs as the window side of the questions to the local user. Make it on the
// interface thread after the QApplication exists and the main queue is routed to it.
std::shared_ptr<prompts::PromptWindows> MakeQtPromptWindows();

}  // namespace velmor::app
