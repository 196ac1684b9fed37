#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::installer {

// The XDG autostart entry that starts `executable` at login: a desktop entry of type
// Application named "Velmor Remote" whose Exec key holds the path as one quoted
// argument. Refuses (code 100) an empty path, one with a control character (a line
// feed would end the key) and one that is not UTF-8 (desktop entries are UTF-8).
common::Result<std::string> FormatAutostartEntry(std::string_view executable);

}  // namespace velmor::installer
