#include "host/terminal_windows.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace velmor {
namespace {

// Terminals whose class does not say "term", lower case.
constexpr std::string_view kTerminalClasses[] = {
    "konsole", "kitty",  "alacritty", "urxvt",      "rxvt",        "tilix", "guake",
    "yakuake", "sakura", "foot",      "footclient", "st-256color", "kgx",   "org.gnome.console",
};

}  // namespace

bool IsTerminalWindowClass(std::string_view windowClass) {
    std::string lower(windowClass);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("term") != std::string::npos ||
           std::find(std::begin(kTerminalClasses), std::end(kTerminalClasses), lower) !=
               std::end(kTerminalClasses);
}

}  // namespace velmor
