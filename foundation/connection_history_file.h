#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/connection_history.h"

namespace velmor {

// One line of connection_history.txt without its line feed: when (the local time of the
// moment and the zone's offset from UTC, "2026-12-15 04:57 +0100"), target, outcome and
// seconds separated by tabs, then for a session that did not end normally a field
// "lost" or "ended", and for a meeting's session a last field "meeting". Each character
// is one byte; characters past U+00FF are written as '?'. A when that named no moment when read is
// written back as it was read.
std::string FormatConnectionHistoryLine(const ConnectionHistory::Entry& entry);

// Reads a line written by FormatConnectionHistoryLine, or by an older or damaged file:
// a line needs two tabs; a when without a zone (from before lines told theirs) is local
// time in the zone in force now, and one that names no time reads as 0 with its text
// kept in unreadWhen; the seconds field
// may be missing (0), and so may the ending (normal) and the meeting's mark (a remote
// control); a word after the seconds that this reader does not know is skipped. An outcome outside
// 0 to 2 reads as Failed and seconds below 1 as 0. A number field that does not start with a number
// (after optional blanks and a sign) or is out of range drops the line.
std::optional<ConnectionHistory::Entry> ParseConnectionHistoryLine(std::string_view line);

}  // namespace velmor
