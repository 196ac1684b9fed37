/*
 * Keeps defaults.conf as a list of lines, each with its raw text and, when it holds a valid key,
 * that key and its unescaped value. Parse splits on line breaks and trims blanks; Set and Remove
 * edit the list by key; Serialize writes every line's text back with a line break after each, so
 * comments and unknown lines survive a round trip. Escape writes new values so that Parse's
 * trimming and Unescape give back the exact bytes.
 */
#include "platform/user_settings_text.h"

#include <algorithm>

namespace velmor::platform {
namespace {

// The carriage return counts as a blank, so a file with CRLF line ends parses like one with plain
// breaks.
constexpr std::string_view kBlanks = " \t\r";

std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(kBlanks);
    // For "  a b \t" first is 2 and last is 4, giving "a b"; an all-blank text gives an empty
    // view.
    return text.substr(first, last - first + 1);
}

std::string Escape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // Only a space at the first or last position becomes \s, because Parse trims blanks there;
        // inside the value it stays. " a b " is written as "\sa b\s", and a lone " " as "\s".
        const bool atEnd = i == 0 || i + 1 == value.size();
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case ' ':
                out += atEnd ? "\\s" : " ";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// An unknown escape, or a backslash at the end, stands for itself.
std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // A known escape letter is replaced by its byte, and the letter is skipped below.
        switch (text[i + 1]) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 's':
                out += ' ';
                break;
            default:
                // The backslash is copied and the loop moves on without skipping, so the following
                // character is handled on its own: "\q" stays "\q".
                out += text[i];
                continue;
        }
        ++i;
    }
    return out;
}

}  // namespace

bool IsValidUserSettingsKey(std::string_view key) {
    // Comparing with Trim rules out a space, tab or carriage return at either end of the key.
    return !key.empty() && key.front() != '#' && Trim(key) == key &&
           key.find_first_of("=\n\t") == std::string_view::npos;
}

UserSettingsText UserSettingsText::Parse(std::string_view text) {
    UserSettingsText parsed;
    while (!text.empty()) {
        // find gives npos on a last line with no break, and min turns that into the text's end.
        // After a final break the text is empty and no empty line is added, so Serialize
        // reproduces that break.
        const size_t end = std::min(text.find('\n'), text.size());
        const std::string_view raw = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));

        Line line;
        line.text = raw;
        const std::string_view trimmed = Trim(raw);
        const size_t equals = trimmed.find('=');
        // Comments are judged after trimming, so "  # x=1" is a comment. A line such as "=5",
        // whose key is invalid, keeps an empty key and is only carried verbatim.
        if (equals != std::string_view::npos && !trimmed.starts_with('#')) {
            const std::string_view key = Trim(trimmed.substr(0, equals));
            if (IsValidUserSettingsKey(key)) {
                line.key = key;
                // The value is trimmed before unescaping, so a \s outlives the trim and only then
                // turns into the blank it stands for.
                line.value = Unescape(Trim(trimmed.substr(equals + 1)));
            }
        }
        parsed.lines_.push_back(std::move(line));
    }
    return parsed;
}

std::optional<std::string> UserSettingsText::Get(std::string_view key) const {
    const auto found =
        std::find_if(lines_.begin(), lines_.end(), [&](const Line& l) { return l.key == key; });
    // Verbatim lines carry an empty key, so without this test Get("") would find a comment or
    // blank line and return its empty value.
    if (key.empty() || found == lines_.end()) {
        return std::nullopt;
    }
    return found->value;
}

void UserSettingsText::Set(std::string_view key, std::string_view value) {
    if (!IsValidUserSettingsKey(key)) {
        return;
    }
    Line line;
    line.key = key;
    line.value = value;
    // The text is rebuilt from key and value, so a hand-written "key = x" is written back as
    // "key=x", losing its spacing.
    line.text = line.key + "=" + Escape(value);
    const auto found =
        std::find_if(lines_.begin(), lines_.end(), [&](const Line& l) { return l.key == key; });
    if (found == lines_.end()) {
        lines_.push_back(std::move(line));
        return;
    }
    *found = std::move(line);
    // Later lines with the same key are erased, leaving one line per key.
    lines_.erase(
        std::remove_if(std::next(found), lines_.end(), [&](const Line& l) { return l.key == key; }),
        lines_.end());
}

void UserSettingsText::Remove(std::string_view key) {
    // Every verbatim line has an empty key, so removing the empty key would erase all comments and
    // blank lines.
    if (key.empty()) {
        return;
    }
    lines_.erase(
        std::remove_if(lines_.begin(), lines_.end(), [&](const Line& l) { return l.key == key; }),
        lines_.end());
}

std::string UserSettingsText::Serialize() const {
    std::string out;
    for (const Line& line : lines_) {
        out += line.text;
        out += '\n';
    }
    return out;
}

}  // namespace velmor::platform
