/*
 * Sorts X window classes by lower-casing them and checking them against two fixed name lists.
 * IsTerminalWindowClass also accepts any class containing "term", while PastesOnlyTheSelection
 * needs an exact match in its list.
 */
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

// xterm's family (xterm, uxterm, lxterm, koi8rxterm) and rxvt's, lower case.
constexpr std::string_view kSelectionOnlyClasses[] = {"xterm", "uxterm", "koi8rxterm", "urxvt",
                                                      "rxvt"};

std::string LowerCase(std::string_view text) {
    std::string lower(text);
    // Each char goes through unsigned char before std::tolower, because passing a negative char
    // value to it is undefined.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

template <size_t N>
bool Among(const std::string& lower, const std::string_view (&classes)[N]) {
    return std::find(std::begin(classes), std::end(classes), lower) != std::end(classes);
}

}  // namespace

bool IsTerminalWindowClass(std::string_view windowClass) {
    const std::string lower = LowerCase(windowClass);
    // The substring test covers classes such as "XTerm" or "Gnome-terminal" without listing them;
    // "URxvt" has no "term" and is found through the list as "urxvt".
    return lower.find("term") != std::string::npos || Among(lower, kTerminalClasses);
}

bool PastesOnlyTheSelection(std::string_view windowClass) {
    // Exact match only: "XTerm-256color" lower-cases to "xterm-256color", which is not listed, so
    // it gives false.
    return Among(LowerCase(windowClass), kSelectionOnlyClasses);
}

}  // namespace velmor
