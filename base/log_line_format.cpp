/*
 * Builds spdlog pattern formatters whose %z is worked out for each line from the tm_gmtoff of the
 * local time spdlog passes in.
 */
#include "base/log_line_format.h"

#include <cstdlib>
#include <iterator>

#include <spdlog/pattern_formatter.h>

#include "base/formatting.h"

namespace velmor::common {
namespace {

// "+hh:mm" or "-hh:mm", from the offset the local time of the line itself was made with.
class LineUtcOffset final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& /*msg*/, const std::tm& localTime,
                spdlog::memory_buf_t& dest) override {
        // tm_gmtoff is seconds east of UTC: -12600 gives -210 minutes, written as '-', 210/60 = 3
        // and 210%60 = 30, so "-03:30".
        const long minutes = localTime.tm_gmtoff / 60;
        fmt::format_to(std::back_inserter(dest), "{}{:02}:{:02}", minutes < 0 ? '-' : '+',
                       std::labs(minutes) / 60, std::labs(minutes) % 60);
    }

    // The flag holds no state, so a fresh one serves as the copy spdlog asks for.
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override {
        return std::make_unique<LineUtcOffset>();
    }
};

}  // namespace

std::unique_ptr<spdlog::formatter> MakeLineFormatter(const std::string& pattern) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<LineUtcOffset>('z');
    formatter->set_pattern(pattern);
    return formatter;
}

}  // namespace velmor::common
