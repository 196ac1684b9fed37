#pragma once

#include <memory>
#include <string_view>

#include <spdlog/logger.h>

// Log calls format through fmt.
#include "base/formatting.h"

namespace velmor::common {

// Same values and order as spdlog's levels.
enum class LogLevel : int { kTrace = 0, kDebug, kInfo, kWarn, kError, kCritical, kOff };

// The process-wide diagnostic log: one asynchronous logger writing to a colour console
// and a rotating file, both behind one FoldingLogSink, so standard output gets what the
// file gets. Static facade; every function is safe from any thread.
class Logger {
  public:
    // Builds the logger with the file folder/name.log. Does nothing while a logger
    // exists and Shutdown has not run since. A folder or file that cannot be created
    // leaves a console-only logger.
    static void Initialize(std::string_view folder, std::string_view name);
    // The current logger. Before any Initialize it creates one in "logs" under the
    // working directory, which then fixes the log location for the run.
    static std::shared_ptr<spdlog::logger> GetCoreLogger();
    // Flushes and drops the logger, stops spdlog's workers, and leaves a silent logger
    // in place so late log calls from running threads stay safe.
    static void Shutdown();
    // Writes a security line (a wrong secret judged, the access code replaced, guessing
    // under way) at warning level. No flood hides it: it skips the queue a flood
    // overruns, is never folded, and the latest of each kind starts every file a
    // rotation opens. Nothing after Shutdown.
    static void Security(std::string_view line);
    // Ignored for values past kOff, and when there is no logger.
    static void SetLevel(LogLevel level);
    // True when VELMOR_VERBOSE_LOG starts with "1"; read once.
    static bool Verbose();
};

namespace detail {
// The rule Verbose() applies to the variable's value (null when unset).
bool VerboseFromEnvValue(const char* value);
}  // namespace detail

}  // namespace velmor::common
