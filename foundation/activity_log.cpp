#include "foundation/activity_log.h"

#include "base/logger.h"
#include "foundation/text.h"
#include "platform/main_queue.h"

namespace velmor {

std::function<void(const std::string&)> g_logCallback;

void AppendLogUtf8(std::string_view text) {
    common::Logger::GetCoreLogger()->info("[APP-LOG] {}", text);
    if (!g_logCallback) {
        return;
    }
    platform::PostToMainQueue([line = std::string(text)] {
        if (g_logCallback) {
            g_logCallback(line);
        }
    });
}

void AppendLog(std::wstring_view text) {
    AppendLogUtf8(WideToUtf8(text));
}

}  // namespace velmor
