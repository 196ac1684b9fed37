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
    // av_log_format_line keeps its own prefix state across calls; one line at a time.
    static std::mutex lineMutex;
    static int printPrefix = 1;
    char line[1024];
    {
        std::lock_guard lock(lineMutex);
        av_log_format_line(object, level, format, arguments, line, sizeof line, &printPrefix);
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
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(ForwardLibavLine); });
}

}  // namespace velmor
