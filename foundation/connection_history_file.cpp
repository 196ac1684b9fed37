#include "foundation/connection_history_file.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

namespace velmor {
namespace {

using Outcome = ConnectionHistory::Outcome;

void AppendAsBytes(std::string& out, std::wstring_view text) {
    for (wchar_t c : text) {
        out.push_back(c >= 0 && c <= 0xFF ? static_cast<char>(c) : '?');
    }
}

std::wstring FromBytes(std::string_view bytes) {
    std::wstring text;
    for (char c : bytes) {
        text.push_back(static_cast<wchar_t>(static_cast<uint8_t>(c)));
    }
    return text;
}

// The number a field starts with, after optional blanks and a sign; what follows it is
// ignored.
std::optional<int64_t> LeadingNumber(std::string_view field) {
    while (!field.empty() &&
           (field.front() == ' ' || (field.front() >= '\t' && field.front() <= '\r'))) {
        field.remove_prefix(1);
    }
    if (field.starts_with('+') && !field.starts_with("+-")) {
        field.remove_prefix(1);
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc()) {
        return std::nullopt;
    }
    return value;
}

// The optional fifth field: how a session ended, when not normally. A reader of the
// four-field form takes the seconds field's leading number and ignores what follows.
constexpr std::string_view kLostWord = "lost";
constexpr std::string_view kEndedWord = "ended";

ConnectionHistory::Ending EndingFromWord(std::string_view word) {
    if (word == kLostWord) {
        return ConnectionHistory::Ending::Lost;
    }
    if (word == kEndedWord) {
        return ConnectionHistory::Ending::Ended;
    }
    return ConnectionHistory::Ending::Normal;
}

}  // namespace

std::string FormatConnectionHistoryLine(const ConnectionHistory::Entry& entry) {
    std::string line;
    AppendAsBytes(line, entry.when);
    line.push_back('\t');
    AppendAsBytes(line, entry.target);
    line.push_back('\t');
    line += std::to_string(static_cast<int32_t>(entry.outcome));
    line.push_back('\t');
    line += std::to_string(entry.seconds);
    if (entry.ending != ConnectionHistory::Ending::Normal) {
        line.push_back('\t');
        line += entry.ending == ConnectionHistory::Ending::Lost ? kLostWord : kEndedWord;
    }
    return line;
}

std::optional<ConnectionHistory::Entry> ParseConnectionHistoryLine(std::string_view line) {
    const size_t firstTab = line.find('\t');
    const size_t secondTab =
        firstTab == std::string_view::npos ? firstTab : line.find('\t', firstTab + 1);
    if (secondTab == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view rest = line.substr(secondTab + 1);
    const size_t thirdTab = rest.find('\t');

    const auto outcome = LeadingNumber(rest.substr(0, thirdTab));
    if (!outcome) {
        return std::nullopt;
    }
    int64_t seconds = 0;
    ConnectionHistory::Ending ending = ConnectionHistory::Ending::Normal;
    if (thirdTab != std::string_view::npos) {
        const std::string_view secondsField = rest.substr(thirdTab + 1);
        const auto parsed = LeadingNumber(secondsField);
        if (!parsed || *parsed > std::numeric_limits<uint32_t>::max()) {
            return std::nullopt;
        }
        seconds = *parsed < 1 ? 0 : *parsed;
        if (const size_t fourthTab = secondsField.find('\t'); fourthTab != std::string_view::npos) {
            ending = EndingFromWord(secondsField.substr(fourthTab + 1));
        }
    }

    ConnectionHistory::Entry entry;
    entry.when = FromBytes(line.substr(0, firstTab));
    entry.target = FromBytes(line.substr(firstTab + 1, secondTab - firstTab - 1));
    entry.outcome =
        *outcome >= 0 && *outcome <= 2 ? static_cast<Outcome>(*outcome) : Outcome::Failed;
    entry.seconds = static_cast<uint32_t>(seconds);
    entry.ending = ending;
    return entry;
}

}  // namespace velmor
