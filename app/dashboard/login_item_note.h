#pragma once

#include <QString>

#include "records/login_item.h"

namespace velmor::app {

// The Settings pane's line under the login-item button: which form of login item is
// installed, or which one installing would make in this session.
QString LoginItemNote(installer::ExecutionMode installed, installer::LoginItemKind sessionKind);

}  // namespace velmor::app
