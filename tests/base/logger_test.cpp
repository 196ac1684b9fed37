#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/logger.h"
#include "platform/main_queue.h"
#include "tests/support/hang_limit.h"
#include "tests/support/recording_activity.h"
#include "tests/support/temp_dir.h"

namespace velmor::common {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;

class LoggerTest : public ::testing::Test {
  protected:
    void TearDown() override {
        Logger::Shutdown();
        platform::PumpMainQueue();
    }
};

TEST(VerboseFlagTest, OnlyALeadingOneTurnsItOn) {
    const struct {
        const char* value;
        bool verbose;
    } cases[] = {{"1", true},     {"1yes", true}, {"10", true},  {"0", false},
                 {"true", false}, {"", false},    {" 1", false}, {nullptr, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(detail::VerboseFromEnvValue(c.value), c.verbose)
            << (c.value ? c.value : "(unset)");
    }
}

TEST_F(LoggerTest, SecondInitializeKeepsFirstFolderUntilShutdown) {
    TempDir first, second, third;
    Logger::Initialize(first.Path().string(), "velmor");
    Logger::Initialize(second.Path().string(), "velmor");
    Logger::GetCoreLogger()->warn("line one");
    Logger::Shutdown();

    EXPECT_NE(ReadFile(first / "velmor.log").find("line one"), std::string::npos);
    EXPECT_FALSE(fs::exists(second / "velmor.log"));

    Logger::Initialize(third.Path().string(), "velmor");
    Logger::GetCoreLogger()->warn("line two");
    Logger::Shutdown();
    EXPECT_NE(ReadFile(third / "velmor.log").find("line two"), std::string::npos);
    EXPECT_EQ(ReadFile(first / "velmor.log").find("line two"), std::string::npos);
}

TEST_F(LoggerTest, FileLineUsesFilePattern) {
    TempDir dir;
    Logger::Initialize(dir.Path().string(), "velmor");
    Logger::GetCoreLogger()->error("[TEST] broken {}", 42);
    Logger::Shutdown();
    const std::string content = ReadFile(dir / "velmor.log");
    // "[YYYY-MM-DD HH:MM:SS.mmm +HH:MM] [error] [tid] [:] [TEST] broken 42"
    EXPECT_NE(content.find("] [error] ["), std::string::npos) << content;
    EXPECT_NE(content.find("[TEST] broken 42\n"), std::string::npos) << content;
    EXPECT_EQ(content[0], '[');
    EXPECT_EQ(content[24], ' ');
    EXPECT_EQ(content[31], ']');
}

// The UTC instant a stamp "[YYYY-MM-DD HH:MM:SS.mmm +HH:MM]" at the start of `line`
// names, with its offset's text; nothing when the line has no such stamp.
std::optional<std::pair<std::chrono::system_clock::time_point, std::string>> StampOf(
    const std::string& line) {
    std::tm fields{};
    int millis = 0, offsetHours = 0, offsetMinutes = 0;
    char sign = 0;
    if (std::sscanf(line.c_str(), "[%d-%d-%d %d:%d:%d.%d %c%d:%d]", &fields.tm_year, &fields.tm_mon,
                    &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &millis,
                    &sign, &offsetHours, &offsetMinutes) != 10 ||
        (sign != '+' && sign != '-')) {
        return std::nullopt;
    }
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    const auto offset =
        std::chrono::minutes((sign == '-' ? -1 : 1) * (offsetHours * 60 + offsetMinutes));
    const auto local =
        std::chrono::system_clock::from_time_t(timegm(&fields)) + std::chrono::milliseconds(millis);
    return std::make_pair(local - offset, line.substr(25, 6));
}

// Runs under other time zones write to one file (a restart with another TZ): every
// stamp gives its offset from UTC, so each line still says when it was written.
TEST_F(LoggerTest, EveryStampSaysItsOffsetFromUtcWhateverZoneTheRunHad) {
    const char* const saved = std::getenv("TZ");
    const std::string savedZone = saved != nullptr ? saved : "";
    TempDir dir;
    const struct {
        const char* zone;
        const char* offset;
    } runs[] = {
        {"JST-9", "+09:00"}, {"EST+5", "-05:00"}, {"UTC0", "+00:00"}, {"IST-5:30", "+05:30"}};
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
    for (const auto& run : runs) {
        setenv("TZ", run.zone, 1);
        tzset();
        Logger::Initialize(dir.Path().string(), "velmor");
        Logger::GetCoreLogger()->warn("[TEST] a run under {}", run.zone);
        Logger::Shutdown();
    }
    if (saved != nullptr) {
        setenv("TZ", savedZone.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    const auto after = std::chrono::system_clock::now() + std::chrono::seconds(1);
    std::istringstream file(ReadFile(dir / "velmor.log"));
    size_t seen = 0;
    for (std::string line; std::getline(file, line);) {
        const size_t at = line.find("[TEST] a run under ");
        if (at == std::string::npos)
            continue;
        const std::string zone = line.substr(at + 19);
        SCOPED_TRACE(line);
        ASSERT_LT(seen, std::size(runs));
        EXPECT_EQ(zone, runs[seen].zone);
        const auto stamp = StampOf(line);
        ASSERT_TRUE(stamp) << "no offset in the stamp";
        EXPECT_EQ(stamp->second, runs[seen].offset);
        EXPECT_GE(stamp->first, before);
        EXPECT_LE(stamp->first, after);
        ++seen;
    }
    EXPECT_EQ(seen, std::size(runs));
}

// Lines below the flush level wait in the pool's queue; the shutdown writes them all
// before it lets the file go. (Twenty kinds of a hundred lines: the file folds a longer
// run of one kind.)
TEST_F(LoggerTest, ShutdownWritesEveryLineQueuedBeforeIt) {
    TempDir dir;
    Logger::Initialize(dir.Path().string(), "velmor");
    constexpr int kKinds = 20;
    constexpr int kLinesPerKind = 100;
    for (int kind = 0; kind < kKinds; ++kind) {
        const char letter = static_cast<char>('a' + kind);
        for (int i = 0; i < kLinesPerKind; ++i) {
            Logger::GetCoreLogger()->info("queued {} line {}", letter, i);
        }
    }
    Logger::Shutdown();
    const std::string content = ReadFile(dir / "velmor.log");
    int lines = 0;
    for (size_t at = content.find("queued "); at != std::string::npos;
         at = content.find("queued ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, kKinds * kLinesPerKind);
    EXPECT_NE(content.find("queued t line 99\n"), std::string::npos);
}

// Logs from one case of a switch, each line through a logger handle of its own, as the
// host's message handlers do.
int LogFromCase(int which, const std::string& tag) {
    switch (which) {
        case 0:
            Logger::GetCoreLogger()->warn("{}: case zero", tag);
            return 0;
        case 1:
            if (!tag.empty()) {
                Logger::GetCoreLogger()->info("{}: case one", tag);
            }
            return 1;
    }
    return -1;
}

// Leaving a switch releases the handle of the case that ran and no other. Clang 14
// compiled fmt's compile-time format check so that leaving case one released case
// zero's handle, never taken: the process died (stack-use-after-scope under ASan).
// Clang builds define FMT_CONSTEVAL empty to keep the check out of their code.
TEST_F(LoggerTest, EachCaseOfASwitchReleasesOnlyItsOwnLoggerHandle) {
    TempDir dir;
    Logger::Initialize(dir.Path().string(), "velmor");
    for (const int which : {0, 1, 1, 0, 1}) {
        EXPECT_EQ(LogFromCase(which, "tag"), which);
    }
    Logger::Shutdown();
    const std::string content = ReadFile(dir / "velmor.log");
    EXPECT_NE(content.find("tag: case zero\n"), std::string::npos) << content;
    EXPECT_NE(content.find("tag: case one\n"), std::string::npos) << content;
}

TEST_F(LoggerTest, FolderThatCannotBeCreatedGivesConsoleOnlyLogger) {
    TempDir dir;
    std::ofstream(dir / "not-a-folder") << "x";
    const fs::path impossible = dir / "not-a-folder" / "logs";

    Logger::Initialize(impossible.string(), "velmor");
    auto logger = Logger::GetCoreLogger();
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(logger->sinks().size(), 1u);
    logger->error("still logging");
    logger->flush();
    EXPECT_FALSE(fs::exists(impossible));
}

TEST_F(LoggerTest, LoggingAfterShutdownIsSilentAndSafeFromManyThreads) {
    TempDir dir;
    Logger::Initialize(dir.Path().string(), "velmor");
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    test::RecordingActivity activity;
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([&stop, &started, &activity, i] {
            // Each writer keeps the handle it started with, as a long-lived component does.
            auto held = Logger::GetCoreLogger();
            held->info("writer {} busy", i);
            started.fetch_add(1);
            while (!stop.load()) {
                Logger::GetCoreLogger()->info("writer {} busy", i);
                held->info("plain line from a held logger");
                activity.journal.Append("[*] activity");
            }
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + test::kHangLimit;
    while (started.load() < 8 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    Logger::Shutdown();
    Logger::GetCoreLogger()->error("after shutdown");
    activity.journal.Append("[!] after shutdown activity");
    stop = true;
    for (auto& t : writers) {
        t.join();
    }
    const std::string content = ReadFile(dir / "velmor.log");
    EXPECT_NE(content.find("busy"), std::string::npos);
    EXPECT_EQ(content.find("after shutdown"), std::string::npos);
}

TEST_F(LoggerTest, NonAsciiActivityLineReachesFileAndCallbackAsUtf8) {
    TempDir dir;
    Logger::Initialize(dir.Path().string(), "velmor");
    test::RecordingActivity activity;
    const std::vector<std::string>& shown = activity.lines;

    activity.journal.Append("[+] Connected to Zo\u00eb \u00c5ngstr\u00f6m \U0001F600");
    Logger::Shutdown();
    EXPECT_EQ(platform::PumpMainQueue(), 1u);

    const std::string expected =
        "[+] Connected to Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m \xf0\x9f\x98\x80";
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], expected);
    EXPECT_NE(ReadFile(dir / "velmor.log").find("[APP-LOG] " + expected), std::string::npos);
}

TEST_F(LoggerTest, CallbackStillPostedAfterShutdown) {
    Logger::Shutdown();
    test::RecordingActivity activity;
    activity.journal.Append("[-] Session ended.");
    EXPECT_EQ(platform::PumpMainQueue(), 1u);
    EXPECT_EQ(activity.lines.size(), 1u);
}

// Log lines name peers, addresses and paths. A folder an older run left open to
// others is narrowed, and every log file, a rotated one too, is the user's alone,
// whatever the umask.
TEST_F(LoggerTest, FolderAndFilesArePrivate) {
    TempDir dir;
    const fs::path logs = dir / "logs";
    fs::create_directories(logs);
    fs::permissions(logs, fs::perms::all);
    const mode_t previousMask = umask(0);
    Logger::Initialize(logs.string(), "velmor");
    umask(previousMask);
    Logger::GetCoreLogger()->warn("{}", std::string(100, 'x'));
    Logger::Shutdown();

    const auto mode = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 0777;
    };
    EXPECT_EQ(mode(logs), 0700u);
    EXPECT_EQ(mode(logs / "velmor.log"), 0600u);

    // A file opened by a rotation: start just under the limit so the next line rotates.
    std::ofstream(logs / "velmor.log", std::ios::binary | std::ios::trunc)
        << std::string(10 * 1024 * 1024 - 10, 'a');
    const mode_t mask = umask(0);
    Logger::Initialize(logs.string(), "velmor");
    umask(mask);
    Logger::GetCoreLogger()->warn("{}", std::string(100, 'y'));
    Logger::Shutdown();
    ASSERT_TRUE(fs::exists(logs / "velmor.1.log"));
    EXPECT_EQ(mode(logs / "velmor.log"), 0600u);
}

// Standard output while the test runs: fd 1 goes to a file until Restore.
class CapturedStdout {
  public:
    explicit CapturedStdout(const fs::path& file)
        : saved_(dup(STDOUT_FILENO)),
          file_(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
        std::fflush(stdout);
        dup2(file_, STDOUT_FILENO);
    }
    ~CapturedStdout() { Restore(); }
    void Restore() {
        if (saved_ < 0) {
            return;
        }
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        close(file_);
        saved_ = -1;
    }

  private:
    int saved_;
    int file_;
};

// Threads flood the log with one kind of warning, faster than the file takes it, while
// guessing is told: the security line is in the file and on standard output, which
// gets what the file gets (folded and counted), never more.
TEST_F(LoggerTest, ASecurityLineOutlivesAFloodAndStandardOutputIsFoldedLikeTheFile) {
    TempDir dir;
    CapturedStdout stdoutFile(dir / "stdout");
    Logger::Initialize((dir / "logs").string(), "velmor");
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 50'000;
    std::vector<std::thread> flood;
    for (int t = 0; t < kThreads; ++t) {
        flood.emplace_back([t] {
            for (int i = 0; i < kLinesEach; ++i) {
                Logger::GetCoreLogger()->warn(
                    "viewer {} reported no reference frame - forcing a keyframe ({}).", t, i);
                if (t == 0 && i == kLinesEach / 2) {
                    Logger::Security("[APP-LOG] [!] Someone is guessing this computer's code.");
                }
            }
        });
    }
    for (auto& thread : flood) {
        thread.join();
    }
    Logger::Shutdown();
    stdoutFile.Restore();

    const std::string file = ReadFile(dir / "logs" / "velmor.log");
    const std::string out = ReadFile(dir / "stdout");
    const std::string security = "[APP-LOG] [!] Someone is guessing this computer's code.";
    EXPECT_NE(file.find(security), std::string::npos);
    EXPECT_NE(out.find(security), std::string::npos);
    EXPECT_LE(out.size(), file.size());
    EXPECT_LT(file.size(), 256u * 1024) << "the flood is folded";
}

// The process's log across its wall clock set back an hour between two sessions (an
// NTP correction of a clock that ran ahead; the stamps stand for the clock): every line
// of the second session is written, though the first wrote lines of each kind.
TEST_F(LoggerTest, AWallClockSetBackAnHourSilencesNoKindOfLine) {
    TempDir dir;
    Logger::Initialize(dir.Path().string(), "velmor");
    Logger::GetCoreLogger()->info("run started");
    const std::vector<std::string> session{
        "[APP-LOG] [+] Inbound connection request from 10.0.0.7",
        "[APP-LOG] [+] Connection allowed - remote session starting.",
        "[APP-LOG] [Host] Inbound connection ended."};
    const auto now = spdlog::log_clock::now();
    for (const auto stamp : {now, now - std::chrono::hours(1)}) {
        for (const std::string& line : session) {
            Logger::GetCoreLogger()->log(stamp, {}, spdlog::level::info, line);
        }
    }
    Logger::Shutdown();
    const std::string file = ReadFile(dir / "velmor.log");
    for (const std::string& line : session) {
        // As a line of its own, not quoted by a count of folded lines.
        const std::string written = "] " + line;
        size_t count = 0;
        for (size_t at = file.find(written); at != std::string::npos;
             at = file.find(written, at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, 2u) << line << "\n" << file;
    }
}

TEST_F(LoggerTest, RotationKeepsFiveFiles) {
    TempDir dir;
    constexpr std::size_t kLimit = 10 * 1024 * 1024;
    // An existing log just under the limit is appended to, not rotated at start.
    {
        std::ofstream(dir / "velmor.log", std::ios::binary) << std::string(kLimit - 100, 'a');
        for (int i = 1; i <= 5; ++i) {
            std::ofstream(dir / ("velmor." + std::to_string(i) + ".log")) << "old " << i;
        }
    }
    Logger::Initialize(dir.Path().string(), "velmor");
    for (int i = 0; i < 10; ++i) {
        Logger::GetCoreLogger()->warn("rotation filler {}", std::string(100, 'x'));
    }
    Logger::Shutdown();

    EXPECT_EQ(fs::file_size(dir / "velmor.1.log"), kLimit - 100);
    EXPECT_EQ(ReadFile(dir / "velmor.2.log"), "old 1");
    EXPECT_EQ(ReadFile(dir / "velmor.5.log"), "old 4");
    EXPECT_FALSE(fs::exists(dir / "velmor.6.log"));
    EXPECT_NE(ReadFile(dir / "velmor.log").find("rotation filler"), std::string::npos);
}

}  // namespace
}  // namespace velmor::common
