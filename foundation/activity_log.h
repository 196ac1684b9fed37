#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velmor {

// The interface's activity-log callbacks. The shell installs them once at start-up,
// before any engine thread runs, and never clears them; they are called on the main
// queue with each activity line as UTF-8. Security lines (refusals after a judged
// secret, the access code replaced, guessing under way) go to both: the second keeps
// them where a flood of other lines cannot push them out.
extern std::function<void(const std::string&)> g_logCallback;
extern std::function<void(const std::string&)> g_securityLogCallback;

// The user-facing activity journal: writes "[APP-LOG] <line>" to the diagnostic log
// at info and hands the line to g_logCallback on the main queue. Lines a peer can
// cause by the thousand are folded as in the log (common::LineFolding): past a burst,
// lines of one kind are counted, and the count goes to the pane as one line once the
// kind may write again. Never blocks on the interface.
void AppendLog(std::string_view text);

// A security line: never folded, and handed to g_securityLogCallback as well.
void AppendSecurityLog(std::string_view text);

// Hands the pane the counts of folded lines whose kinds may write again, so a flood
// that stopped still gets its count said. The shell calls it on its tick.
void SayFoldedActivity();

}  // namespace velmor
