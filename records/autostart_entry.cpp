#include "records/autostart_entry.h"

#include <algorithm>

#include "foundation/utf8_text.h"

namespace velmor::installer {
namespace {

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// The desktop-entry rules, innermost first: inside a quoted Exec argument '"', '`', '$'
// and '\' take a backslash and '%' is doubled (it starts a field code); then the
// string-value rule doubles every backslash, so a literal '\' ends up as four.
std::string QuotedExecArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        switch (c) {
            case '"':
            case '`':
            case '$':
                quoted += "\\\\";
                quoted += c;
                break;
            case '\\':
                quoted += "\\\\\\\\";
                break;
            case '%':
                quoted += "%%";
                break;
            default:
                quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

}  // namespace

common::Result<std::string> FormatAutostartEntry(std::string_view executable) {
    if (executable.empty() || std::any_of(executable.begin(), executable.end(), IsControl) ||
        !IsValidUtf8(executable)) {
        return common::Fail(common::ErrorCode::kInvalidArgument,
                            "The program's path cannot be written into an autostart entry");
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Velmor Remote\n"
           "Exec=" +
           QuotedExecArgument(executable) +
           "\n"
           "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace velmor::installer
