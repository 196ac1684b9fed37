#include "base/logger.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "base/folding_log_sink.h"
#include "base/log_line_format.h"
#include "base/log_pool_drain.h"

namespace velmor::common {
namespace {

// Local time with its offset from UTC in every stamp: a file outlives runs under other
// time zones (a restart with another TZ, a laptop that travelled, daylight saving), and
// each line still says when it happened without knowing the zone of the run that wrote
// it, while a person reads their own clock's time.
constexpr const char* kConsolePattern = "[%Y-%m-%d %H:%M:%S.%e %z] [%^%l%$] [%t] %v";
constexpr const char* kFilePattern = "[%Y-%m-%d %H:%M:%S.%e %z] [%l] [%t] [%s:%#] %v";
constexpr std::size_t kMaxFileBytes = 10 * 1024 * 1024;
constexpr std::size_t kMaxRotatedFiles = 5;
constexpr std::size_t kQueueMessages = 16384;
constexpr auto kFlushInterval = std::chrono::seconds(2);
// How long a shutdown waits for the lines queued before it to be written.
constexpr auto kDrainLimit = std::chrono::seconds(5);

// Process-wide because the log is: every thread of the process writes to one logger,
// and spdlog's registry and thread pool are the library's own globals.
// Read without the guard by every log call, so it must be atomic.
std::atomic<std::shared_ptr<spdlog::logger>> s_core_logger;
// The core logger's one sink, which security lines reach without its queue.
std::atomic<std::shared_ptr<FoldingLogSink>> s_sink;
bool s_shutdown = false;

std::recursive_mutex& GuardMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// The thread pool of the logger before the last shutdown (see Logger::Shutdown).
std::shared_ptr<spdlog::details::thread_pool>& RetiredPool() {
    static std::shared_ptr<spdlog::details::thread_pool> pool;
    return pool;
}

// The log file behind its FoldingLogSink, or the sink alone when the file cannot be
// opened, which is not an error.
std::shared_ptr<FoldingLogSink> CreateFoldingSink(const std::string& path) {
    try {
        return MakeFoldingFileSink(path, kFilePattern, kMaxFileBytes, kMaxRotatedFiles);
    } catch (const spdlog::spdlog_ex&) {
        return std::make_shared<FoldingLogSink>(nullptr, kFilePattern);
    }
}

}  // namespace

namespace detail {
bool VerboseFromEnvValue(const char* value) {
    return value != nullptr && value[0] == '1';
}
}  // namespace detail

bool Logger::Verbose() {
    static const bool on = detail::VerboseFromEnvValue(std::getenv("VELMOR_VERBOSE_LOG"));
    return on;
}

void Logger::Initialize(std::string_view folder, std::string_view name) {
    std::lock_guard guard(GuardMutex());
    if (s_core_logger.load() && !s_shutdown) {
        return;
    }
    s_shutdown = false;

    std::error_code ignored;
    const std::filesystem::path folderPath(folder);
    std::filesystem::create_directories(folderPath, ignored);
    // Also a folder an older run left open to others.
    chmod(folderPath.c_str(), 0700);

    auto console =
        std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
    console->set_formatter(MakeLineFormatter(kConsolePattern));
    const std::string loggerName(name);
    spdlog::init_thread_pool(kQueueMessages, 1);
    auto sink = CreateFoldingSink(std::string(folder) + "/" + loggerName + ".log");
    // Standard output gets what the file gets: folded, counted, never a flood.
    sink->add_sink(std::move(console));
    // A flood faster than the file takes it overruns the queue's oldest lines; the file
    // says how many went. The sink runs on the pool's worker only, so the pool outlives
    // every call (holding a share here could leave the worker to destroy its own pool).
    sink->CountDroppedWith(
        [pool = spdlog::thread_pool().get()] { return pool->overrun_counter(); });
    auto logger = std::make_shared<spdlog::async_logger>(
        loggerName, sink, spdlog::thread_pool(), spdlog::async_overflow_policy::overrun_oldest);
    s_sink.store(std::move(sink));
    s_core_logger.store(logger);
    logger->set_level(Verbose() ? spdlog::level::trace : spdlog::level::info);
    logger->flush_on(spdlog::level::warn);
    spdlog::flush_every(kFlushInterval);
    spdlog::drop(loggerName);
    spdlog::register_logger(logger);
}

std::shared_ptr<spdlog::logger> Logger::GetCoreLogger() {
    if (auto logger = s_core_logger.load()) {
        return logger;
    }
    std::lock_guard guard(GuardMutex());
    if (!s_core_logger.load()) {
        Initialize("logs", "velmor");
    }
    return s_core_logger.load();
}

void Logger::Shutdown() {
    std::lock_guard guard(GuardMutex());
    auto pool = spdlog::thread_pool();
    s_sink.store(nullptr);
    if (auto logger = s_core_logger.load()) {
        // Threads may still hold this logger; switched off, a log call returns before
        // reaching the pool.
        logger->set_level(spdlog::level::off);
        spdlog::drop(logger->name());
        s_core_logger.store(nullptr);
        if (pool) {
            // The pool's one worker writes the entries in order: once it reached the
            // drain's marker, every line queued before is in the sinks, which are then
            // flushed here.
            WaitForLogPoolDrain(pool, kDrainLimit);
        }
        for (const auto& sink : logger->sinks()) {
            sink->flush();
        }
    }
    // A call that checked the level just before it went off still reaches the pool, and
    // an asynchronous logger whose pool is gone throws from a plain log call, which
    // would end the process: the pool lives on until the next shutdown or the process's
    // end, and such a line is written instead.
    if (pool) {
        RetiredPool() = std::move(pool);
    }
    spdlog::shutdown();
    auto silent = std::make_shared<spdlog::logger>("velmor_shutdown");
    silent->set_level(spdlog::level::off);
    s_core_logger.store(std::move(silent));
    s_shutdown = true;
}

void Logger::Security(std::string_view line) {
    auto logger = GetCoreLogger();
    auto sink = s_sink.load();
    if (sink && logger->should_log(spdlog::level::warn)) {
        sink->AddSecurityLine(line);
        // Written at once, as warnings are: the flush makes the worker write it.
        logger->flush();
    }
}

void Logger::SetLevel(LogLevel level) {
    const int value = static_cast<int>(level);
    if (value < 0 || value > static_cast<int>(LogLevel::kOff)) {
        return;
    }
    if (auto logger = s_core_logger.load()) {
        logger->set_level(static_cast<spdlog::level::level_enum>(value));
    }
}

}  // namespace velmor::common
