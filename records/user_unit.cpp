#include "records/user_unit.h"

#include <algorithm>

#include "foundation/utf8_text.h"

namespace velmor::installer {
namespace {

// systemd refuses a program whose path holds a control character, a quote or a
// backslash ("Executable name contains special characters").
bool SystemdRefuses(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || c == '"' || c == '\'' || c == '\\';
}

// Quoted, the path stays one word whatever blanks it holds; '%' starts a specifier and
// is doubled. The program's path is never searched for variables, so '$' stays.
std::string QuotedCommand(std::string_view executable) {
    std::string quoted = "\"";
    for (const char c : executable) {
        quoted += c;
        if (c == '%') {
            quoted += '%';
        }
    }
    quoted += '"';
    return quoted;
}

}  // namespace

common::Result<std::string> FormatUserUnit(std::string_view executable) {
    if (executable.empty() || executable.front() != '/' ||
        std::any_of(executable.begin(), executable.end(), SystemdRefuses) ||
        !IsValidUtf8(executable)) {
        return common::Fail(common::ErrorCode::kInvalidArgument,
                            "The program's path cannot be written into a systemd unit");
    }
    return "[Unit]\n"
           "Description=Velmor Remote\n"
           "PartOf=graphical-session.target\n"
           "After=graphical-session.target\n"
           "\n"
           "[Service]\n"
           "ExecStart=" +
           QuotedCommand(executable) +
           "\n"
           "Restart=on-failure\n"
           "RestartSec=2\n"
           "\n"
           "[Install]\n"
           "WantedBy=graphical-session.target\n";
}

}  // namespace velmor::installer
