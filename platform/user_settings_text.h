#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::platform {

// The text of defaults.conf: one "key=value" a line, meant to be edited by hand too.
// Blanks around keys and values are ignored; lines starting with '#', blank lines and
// lines without a valid key are kept as they are and otherwise ignored. A value keeps
// any byte: a backslash, a line break, a carriage return and a tab are written as
// \\, \n, \r and \t, and a blank at either end of the value as \s. When a key appears
// twice the first line counts.
class UserSettingsText {
  public:
    static UserSettingsText Parse(std::string_view text);

    std::optional<std::string> Get(std::string_view key) const;
    // Replaces the key's first line in place (later duplicates go) or appends a line.
    void Set(std::string_view key, std::string_view value);
    void Remove(std::string_view key);

    std::string Serialize() const;

  private:
    struct Line {
        std::string key;  // empty: a line kept verbatim in `text`
        std::string value;
        std::string text;
    };
    std::vector<Line> lines_;
};

// A key is usable when it is not empty, has no '=', line break, tab or leading '#',
// and no blank at either end.
bool IsValidUserSettingsKey(std::string_view key);

}  // namespace velmor::platform
