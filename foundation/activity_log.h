#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velmor {

// The interface's activity-log callback. The shell installs it once at start-up,
// before any engine thread runs, and never clears it; it is called on the main queue
// with each activity line as UTF-8.
extern std::function<void(const std::string&)> g_logCallback;

// The user-facing activity journal: writes "[APP-LOG] <line>" to the diagnostic log
// at info and hands the line to g_logCallback on the main queue. Never blocks on the
// interface and takes no lock of its own.
void AppendLog(std::wstring_view text);
void AppendLogUtf8(std::string_view text);

}  // namespace velmor
