#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::installer {

// The systemd user unit that runs `executable` for the graphical session: started with
// the session (graphical-session.target wants it), stopped with it, and started again
// when it fails. ExecStart holds the path as one quoted word, '%' doubled. Refuses (code
// 100) an empty or relative path, one that is not UTF-8 (unit files are UTF-8 lines) and
// one systemd would not run: with a control character, a quote or a backslash.
common::Result<std::string> FormatUserUnit(std::string_view executable);

}  // namespace velmor::installer
