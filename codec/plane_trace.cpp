/*
 * Parses the tile list named by VELMOR_PLANE_TRACE and keeps it for the process.
 * ParsePlaneTraceList splits the text on ';', splits each token at its first ',' and parses both
 * halves as 32-bit integers. PlaneTraceTiles reads the environment once, into a function-local
 * static.
 */
#include "codec/plane_trace.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace velmor {

namespace {

// Leading white space and a sign are accepted and trailing characters ignored, as the
// standard string-to-integer conversion does.
std::optional<int32_t> ParseLeadingInt32(std::string_view text) {
    // strtoll needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    const char* begin = copy.c_str();
    char* end = nullptr;
    // Cleared so an ERANGE left by an earlier call is not read as this one's overflow.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

}  // namespace

std::vector<PlaneTraceTile> ParsePlaneTraceList(std::string_view text) {
    std::vector<PlaneTraceTile> tiles;
    // Stops after 32 accepted tiles; skipped tokens do not count.
    while (!text.empty() && tiles.size() < kMaxPlaneTraceTiles) {
        const size_t separator = text.find(';');
        const std::string_view token = text.substr(0, separator);
        text =
            separator == std::string_view::npos ? std::string_view{} : text.substr(separator + 1);

        const size_t comma = token.find(',');
        if (comma == std::string_view::npos) {
            continue;
        }
        const auto column = ParseLeadingInt32(token.substr(0, comma));
        // The leading parse ignores anything after the row number, so "4,5,6" gives row 5.
        const auto row = ParseLeadingInt32(token.substr(comma + 1));
        if (!column || !row || *column < 0 || *row < 0) {
            continue;
        }
        tiles.push_back({*column, *row});
    }
    return tiles;
}

const std::vector<PlaneTraceTile>& PlaneTraceTiles() {
    static const std::vector<PlaneTraceTile> tiles = [] {
        const char* value = std::getenv("VELMOR_PLANE_TRACE");
        return value == nullptr ? std::vector<PlaneTraceTile>{} : ParsePlaneTraceList(value);
    }();
    return tiles;
}

}  // namespace velmor
