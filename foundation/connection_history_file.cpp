#include "foundation/connection_history_file.h"

#include <charconv>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string_view>

#include "base/formatting.h"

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

// The when field: the moment as the zone in force at writing tells it, with that zone's
// offset from UTC, "2026-12-15 04:57 +0100"; a reader that takes the field as text still
// reads the local time first.
std::string WhenField(int64_t when) {
    const std::time_t moment = when;
    std::tm local{};
    if (when == 0 || localtime_r(&moment, &local) == nullptr) {
        return {};
    }
    const long offsetMinutes = local.tm_gmtoff / 60;
    const long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d} {}{:02d}{:02d}", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                       offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

// The number written in `count` digits at `at`, or -1.
int DigitsAt(std::string_view text, size_t at, size_t count) {
    if (at + count > text.size()) {
        return -1;
    }
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The moment a when field names: "YYYY-MM-DD HH:MM" in the zone its " +HHMM" or " -HHMM"
// gives, or, from a line written before lines told their zone, in the zone in force now.
// 0 for a field that names none.
int64_t MomentOf(std::string_view field) {
    const bool zoned = field.size() == 22;
    if ((field.size() != 16 && !zoned) || field[4] != '-' || field[7] != '-' || field[10] != ' ' ||
        field[13] != ':') {
        return 0;
    }
    std::tm time{};
    time.tm_year = DigitsAt(field, 0, 4) - 1900;
    time.tm_mon = DigitsAt(field, 5, 2) - 1;
    time.tm_mday = DigitsAt(field, 8, 2);
    time.tm_hour = DigitsAt(field, 11, 2);
    time.tm_min = DigitsAt(field, 14, 2);
    if (time.tm_year < 0 || time.tm_mon < 0 || time.tm_mon > 11 || time.tm_mday < 1 ||
        time.tm_mday > 31 || time.tm_hour < 0 || time.tm_hour > 23 || time.tm_min < 0 ||
        time.tm_min > 59) {
        return 0;
    }
    if (!zoned) {
        time.tm_isdst = -1;
        const std::time_t moment = std::mktime(&time);
        return moment == -1 ? 0 : moment;
    }
    const int hours = DigitsAt(field, 18, 2);
    const int minutes = DigitsAt(field, 20, 2);
    if (field[16] != ' ' || (field[17] != '+' && field[17] != '-') || hours < 0 || hours > 14 ||
        minutes < 0 || minutes > 59) {
        return 0;
    }
    const int64_t offset = (hours * 60 + minutes) * 60;
    return timegm(&time) - (field[17] == '-' ? -offset : offset);
}

// The optional fields after the seconds, one word each: how a session ended, when not
// normally, then whether it was a meeting's. A reader of the four-field form takes the
// seconds field's leading number and ignores what follows.
constexpr std::string_view kLostWord = "lost";
constexpr std::string_view kEndedWord = "ended";
constexpr std::string_view kMeetingWord = "meeting";

// Reads the words after the seconds into `entry`; a word this reader does not know
// changes nothing.
void ReadTrailingWords(std::string_view words, ConnectionHistory::Entry& entry) {
    while (!words.empty()) {
        const size_t tab = words.find('\t');
        const std::string_view word = words.substr(0, tab);
        if (word == kLostWord) {
            entry.ending = ConnectionHistory::Ending::Lost;
        } else if (word == kEndedWord) {
            entry.ending = ConnectionHistory::Ending::Ended;
        } else if (word == kMeetingWord) {
            entry.purpose = ConnectionHistory::Purpose::Meeting;
        }
        words = tab == std::string_view::npos ? std::string_view() : words.substr(tab + 1);
    }
}

}  // namespace

std::string FormatConnectionHistoryLine(const ConnectionHistory::Entry& entry) {
    std::string line;
    line += entry.when == 0 ? entry.unreadWhen : WhenField(entry.when);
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
    if (entry.purpose == ConnectionHistory::Purpose::Meeting) {
        line.push_back('\t');
        line += kMeetingWord;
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
    ConnectionHistory::Entry entry;
    int64_t seconds = 0;
    if (thirdTab != std::string_view::npos) {
        const std::string_view secondsField = rest.substr(thirdTab + 1);
        const auto parsed = LeadingNumber(secondsField);
        if (!parsed || *parsed > std::numeric_limits<uint32_t>::max()) {
            return std::nullopt;
        }
        seconds = *parsed < 1 ? 0 : *parsed;
        if (const size_t fourthTab = secondsField.find('\t'); fourthTab != std::string_view::npos) {
            ReadTrailingWords(secondsField.substr(fourthTab + 1), entry);
        }
    }

    entry.when = MomentOf(line.substr(0, firstTab));
    if (entry.when == 0) {
        entry.unreadWhen = line.substr(0, firstTab);
    }
    entry.target = FromBytes(line.substr(firstTab + 1, secondTab - firstTab - 1));
    entry.outcome =
        *outcome >= 0 && *outcome <= 2 ? static_cast<Outcome>(*outcome) : Outcome::Failed;
    entry.seconds = static_cast<uint32_t>(seconds);
    return entry;
}

}  // namespace velmor
