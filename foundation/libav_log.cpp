#include "foundation/libav_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "base/logger.h"

namespace velmor {

namespace {

void ForwardLibavLine(void* object, int level, const char* format, va_list arguments) {
    if (level > av_log_get_level()) {
        return;
    }
    // Process-wide because libavcodec's log callback is: every decoder and encoder of
    // the process calls this one. av_log_format_line keeps its prefix state across
    // calls, so lines are formatted one at a time.
    static struct {
        std::mutex mutex;
        int printPrefix = 1;
    } formatting;
    char line[1024];
    {
        std::lock_guard lock(formatting.mutex);
        av_log_format_line(object, level, format, arguments, line, sizeof line,
                           &formatting.printPrefix);
    }
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (!text.empty()) {
        common::Logger::GetCoreLogger()->debug("[LIBAV] {}", text);
    }
}

}  // namespace

void RouteLibavLogToLogger() {
    // Process-wide because av_log_set_callback is.
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(ForwardLibavLine); });
}

}  // namespace velmor
