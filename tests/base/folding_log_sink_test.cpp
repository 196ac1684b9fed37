#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <spdlog/async_logger.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "base/folding_log_sink.h"
#include "base/logger.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace velmor::common {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;

constexpr const char* kPattern = "[%l] %v";

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::string AllFiles(const fs::path& folder) {
    std::string text;
    for (const auto& entry : fs::directory_iterator(folder)) {
        text += ReadFile(entry.path());
    }
    return text;
}

// The steady clock a sink's pauses run on, moved by the test.
struct SteadyTime {
    LineFolding::Time now{std::chrono::hours(1)};
    void DriveFolding(FoldingLogSink& sink) {
        sink.ReadSteadyClockWith([this] { return now; });
    }
};

// 2000 lines, each of a kind of its own, enough to rotate small files.
void LogManyKinds(spdlog::logger& log) {
    for (int i = 0; i < 2000; ++i) {
        // Letters, not digits: numbers are one kind whatever their value.
        std::string kind;
        for (int n = i; n > 0 || kind.empty(); n /= 26) {
            kind.push_back(static_cast<char>('a' + n % 26));
        }
        log.info("line of kind {} with some padding to fill the files", kind);
    }
}

TEST(LineShapeTest, NumbersAsideUpToTheFirstQuote) {
    EXPECT_EQ(LineShape("Peer 10.0.0.7 sent 12 bad messages"),
              LineShape("Peer 192.168.1.1 sent 3 bad messages"));
    EXPECT_EQ(LineShape("caller identifies as \"Mallory\""),
              LineShape("caller identifies as \"Alice\""));
    EXPECT_NE(LineShape("session teardown complete"), LineShape("session started"));
    EXPECT_EQ(LineShape(std::string(200, 'x')).size(), LineFolding::kShapeChars);
}

// An admitted peer's bad messages by the thousand: a burst of them is written and the
// rest are counted; once the kind may write again, one line says how many were folded.
// The run's first line and the other kinds of line are all there, and the file stays
// small.
TEST(FoldingLogSinkTest, AFloodOfOneKindIsFoldedAndOtherLinesSurvive) {
    TempDir dir;
    const fs::path file = dir.Path() / "run.log";
    auto sink = MakeFoldingFileSink(file.string(), kPattern, 10 * 1024 * 1024, 2);
    SteadyTime steady;
    steady.DriveFolding(*sink);
    spdlog::logger log("folding", sink);
    log.info("run started");
    constexpr int kFlood = 5000;
    for (int i = 0; i < kFlood; ++i) {
        log.warn("DirectLanHost: dropped bad message {} from the viewer", i);
        if (i % 1000 == 0) {
            log.info("distinct line {}", i / 1000);
        }
    }
    log.flush();
    const std::string text = ReadFile(file);
    EXPECT_EQ(text.rfind("[info] run started", 0), 0u);
    EXPECT_EQ(CountOf(text, "dropped bad message"), size_t{LineFolding::kBurstLines});
    for (int i = 0; i < kFlood / 1000; ++i) {
        EXPECT_NE(text.find("distinct line " + std::to_string(i)), std::string::npos) << i;
    }
    EXPECT_LT(text.size(), 16'384u);

    // A line of the kind once it may write again.
    const std::string late = "DirectLanHost: dropped bad message 99999 from the viewer";
    steady.now += LineFolding::kLineEvery;
    log.warn(late);
    sink->flush();
    const std::string after = ReadFile(file);
    EXPECT_NE(after.find("[LOG] " + std::to_string(kFlood - LineFolding::kBurstLines) +
                         " more line(s) like this folded in the last "),
              std::string::npos);
    EXPECT_NE(after.find("s: DirectLanHost: dropped bad message " +
                         std::to_string(LineFolding::kBurstLines) + " from the viewer"),
              std::string::npos)
        << "the count quotes the first line it folded";
    EXPECT_NE(after.find(late), std::string::npos);
}

// Logs `lines` at one moment of the steady clock, stamped `wall`.
void LogLines(FoldingLogSink& sink, spdlog::log_clock::time_point wall,
              const std::vector<std::string>& lines) {
    for (const std::string& text : lines) {
        spdlog::details::log_msg line("folding", spdlog::level::info, text);
        line.time = wall;
        sink.log(line);
    }
}

std::string LocalStamp(spdlog::log_clock::time_point time) {
    const std::time_t seconds = spdlog::log_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof(text), "[%Y-%m-%d %H:%M:%S] ", &local);
    return text;
}

// A wall clock set back an hour (a clock that ran ahead, corrected) or forward leaves
// the folding alone: every admission, refusal and session end after the step is
// written, under the stamp of the stepped clock, and a flood after it still writes one
// burst of its kind, counting the lines before the step.
TEST(FoldingLogSinkTest, AWallClockStepNeitherSilencesAKindNorLetsAFloodThrough) {
    const std::string request = "[APP-LOG] [+] Inbound connection request from 10.0.0.7";
    const std::string allowed = "[APP-LOG] [+] Connection allowed - remote session starting.";
    const std::string refused = "[APP-LOG] [!] A connection request was refused.";
    const std::string ended = "[APP-LOG] [Host] Inbound connection ended.";
    const std::vector<std::string> sessions{request, allowed, ended,   request, allowed,
                                            ended,   request, refused, ended};
    for (const std::chrono::hours step : {std::chrono::hours(-1), std::chrono::hours(1)}) {
        SCOPED_TRACE(step.count());
        TempDir dir;
        const fs::path file = dir.Path() / "run.log";
        auto sink = MakeFoldingFileSink(file.string(), "[%Y-%m-%d %H:%M:%S] %v", 1 << 20, 2);
        SteadyTime steady;
        steady.DriveFolding(*sink);
        const auto wall = spdlog::log_clock::from_time_t(1'800'000'000);
        LogLines(*sink, wall, sessions);
        LogLines(*sink, wall + step, sessions);
        sink->flush();
        // Each as a line of its own, not quoted by a count of folded lines.
        const auto written = [&](const std::string& line) {
            return CountOf(ReadFile(file), "] " + line);
        };
        EXPECT_EQ(written(request), 6u);
        EXPECT_EQ(written(allowed), 4u);
        EXPECT_EQ(written(refused), 2u);
        EXPECT_EQ(written(ended), 6u);
        const std::string text = ReadFile(file);
        EXPECT_NE(text.find(LocalStamp(wall + step) + request), std::string::npos)
            << "the first line after the step keeps the stepped clock's stamp\n"
            << text;

        LogLines(*sink, wall + step, std::vector<std::string>(300, ended));
        sink->flush();
        EXPECT_EQ(written(ended), size_t{LineFolding::kBurstLines});
    }
}

// A daylight-saving change while the application runs: the first line after it, a
// second later, carries the new offset beside the new local time, in spring and in
// autumn, so each stamp still names the moment its line was written.
TEST(FoldingLogSinkTest, TheLineAfterADaylightSavingChangeCarriesTheNewOffset) {
    const char* const saved = std::getenv("TZ");
    const std::string savedZone = saved != nullptr ? saved : "";
    // Central Europe's rule, without the zone files: +01:00, and +02:00 from the last
    // Sunday of March at 02:00 to the last Sunday of October at 03:00.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    const auto utc = [](int month, int day, int hour, int minute, int second) {
        std::tm fields{};
        fields.tm_year = 2026 - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        fields.tm_hour = hour;
        fields.tm_min = minute;
        fields.tm_sec = second;
        return spdlog::log_clock::from_time_t(timegm(&fields));
    };
    const struct {
        spdlog::log_clock::time_point at;
        const char* stamp;
    } lines[] = {
        {utc(3, 29, 0, 59, 58), "[2026-03-29 01:59:58 +01:00]"},
        {utc(3, 29, 1, 0, 0), "[2026-03-29 03:00:00 +02:00]"},
        {utc(3, 29, 1, 0, 9), "[2026-03-29 03:00:09 +02:00]"},
        {utc(10, 25, 0, 59, 59), "[2026-10-25 02:59:59 +02:00]"},
        {utc(10, 25, 1, 0, 0), "[2026-10-25 02:00:00 +01:00]"},
    };
    TempDir dir;
    const fs::path file = dir.Path() / "run.log";
    auto sink = MakeFoldingFileSink(file.string(), "[%Y-%m-%d %H:%M:%S %z] %v", 1 << 20, 2);
    int n = 0;
    for (const auto& line : lines)
        LogLines(*sink, line.at, {"line " + std::string(1, static_cast<char>('a' + n++))});
    sink->flush();
    if (saved != nullptr) {
        setenv("TZ", savedZone.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    const std::string text = ReadFile(file);
    n = 0;
    for (const auto& line : lines) {
        const std::string expected =
            std::string(line.stamp) + " line " + std::string(1, static_cast<char>('a' + n++));
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
}

// However many kinds of line a flood finds, every file the rotation keeps starts with
// the run's start-up block: its first line and its "[START]" lines, not later ones.
TEST(FoldingLogSinkTest, EachRotatedFileStartsWithTheRunsStartUpBlock) {
    TempDir dir;
    const fs::path file = dir.Path() / "run.log";
    auto sink = MakeFoldingFileSink(file.string(), kPattern, 4096, 3);
    spdlog::logger log("folding", sink);
    log.info("run started at the beginning");
    log.info("between the start-up lines");
    log.info("[START] Velmor Remote 1.2.3 (build 4)");
    log.info("[START] Settings: calls off");
    LogManyKinds(log);
    log.flush();
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        ++files;
        const std::string text = ReadFile(entry.path());
        EXPECT_EQ(text.rfind("[info] run started at the beginning", 0), 0u) << entry.path();
        const size_t version = text.find("[info] [START] Velmor Remote 1.2.3 (build 4)");
        const size_t settings = text.find("[info] [START] Settings: calls off");
        EXPECT_LT(version, settings) << entry.path();
        EXPECT_LT(settings, text.find("line of kind")) << entry.path();
    }
    EXPECT_EQ(files, 4);
    const std::string all = AllFiles(dir.Path());
    EXPECT_EQ(CountOf(all, "first line of this run, repeated in each log file"), 4u)
        << "every file kept was opened by a rotation";
    EXPECT_EQ(CountOf(all, "start-up line of this run, repeated in each log file"), 8u);
    EXPECT_EQ(CountOf(all, "between the start-up lines"), 0u) << "rotated away, not repeated";
}

// The lines that tell of an attack are never folded, and however many other kinds of
// line a flood brings, every file the rotation keeps starts with the latest of each
// kind of them, after the start-up block.
TEST(FoldingLogSinkTest, SecurityLinesAreNeverFoldedAndStartEveryRotatedFile) {
    TempDir dir;
    const fs::path file = dir.Path() / "run.log";
    auto sink = MakeFoldingFileSink(file.string(), kPattern, 8192, 3);
    spdlog::logger log("folding", sink);
    log.info("run started");
    sink->AddSecurityLine("[APP-LOG] [!] Someone is guessing this computer's access code");
    sink->AddSecurityLine(
        "[APP-LOG] [!] The temporary access code was replaced after 50 wrong guesses");
    constexpr int kRefusals = LineFolding::kBurstLines + 20;
    for (int i = 0; i < kRefusals; ++i) {
        sink->AddSecurityLine("[APP-LOG] [!] A connection request was refused. (" +
                              std::to_string(i) + ")");
    }
    log.flush();
    EXPECT_EQ(CountOf(ReadFile(file), "A connection request was refused."), size_t{kRefusals});

    LogManyKinds(log);
    log.flush();
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        ++files;
        const std::string text = ReadFile(entry.path());
        const size_t firstLine = text.find("line of kind");
        EXPECT_LT(text.find("run started"), text.find("Someone is guessing")) << entry.path();
        EXPECT_LT(text.find("Someone is guessing"), firstLine) << entry.path();
        EXPECT_LT(text.find("access code was replaced"), firstLine) << entry.path();
        const std::string latest = "A connection request was refused. (" +
                                   std::to_string(kRefusals - 1) +
                                   ") [security line, the latest of its kind";
        EXPECT_LT(text.find(latest), firstLine) << entry.path();
        EXPECT_EQ(CountOf(text, "A connection request was refused."), 1u) << entry.path();
    }
    EXPECT_EQ(files, 4);
}

// A flood that keeps the queue full is looked at every kDroppedLookEvery lines; the
// count of lines dropped is said once per LineFolding::kLineEvery whatever the number
// of looks, and no dropped line goes uncounted.
TEST(FoldingLogSinkTest, DropNotesAreSaidOncePerPauseWithEveryDroppedLineCounted) {
    TempDir dir;
    const fs::path file = dir.Path() / "run.log";
    auto sink = MakeFoldingFileSink(file.string(), kPattern, 10 * 1024 * 1024, 2);
    // The logger in front drops a thousand lines each second of the flood.
    size_t dropped = 0;
    sink->CountDroppedWith([&dropped] { return dropped; });
    SteadyTime steady;
    steady.DriveFolding(*sink);
    spdlog::details::log_msg line("folding", spdlog::level::warn, "no reference frame");
    constexpr int kSeconds = 30;
    constexpr int kLinesPerSecond = 1000;
    const auto start = steady.now;
    const auto logSecond = [&](std::chrono::seconds at) {
        dropped += 1000;
        steady.now = start + at;
        for (int i = 0; i < kLinesPerSecond; ++i) {
            sink->log(line);
        }
    };
    for (int second = 0; second < kSeconds; ++second) {
        logSecond(std::chrono::seconds(second));
    }
    // One more second once the last pause has ended: its note says what was dropped
    // since the one before, during the pause included.
    logSecond(std::chrono::seconds(kSeconds) + LineFolding::kLineEvery);
    sink->flush();
    const std::string text = ReadFile(file);
    const std::regex note(R"(\[LOG\] (\d+) line\(s\) dropped before reaching this file)");
    size_t notes = 0;
    size_t counted = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), note);
         it != std::sregex_iterator(); ++it) {
        ++notes;
        counted += std::stoull((*it)[1].str());
    }
    EXPECT_EQ(notes, size_t{kSeconds / LineFolding::kLineEvery.count() + 1});
    EXPECT_EQ(counted, dropped);
}

// Holds the logging thread while closed, as a disk that stalls would.
class StallingSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    void Close() {
        std::lock_guard lock(gateMutex_);
        open_ = false;
    }
    void Open() {
        std::lock_guard lock(gateMutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool Stalled() {
        std::lock_guard lock(gateMutex_);
        return stalled_;
    }
    int Seen() {
        std::lock_guard lock(gateMutex_);
        return seen_;
    }

  protected:
    void sink_it_(const spdlog::details::log_msg&) override {
        std::unique_lock lock(gateMutex_);
        ++seen_;
        stalled_ = !open_;
        changed_.wait(lock, [this] { return open_; });
        stalled_ = false;
    }
    void flush_() override {}

  private:
    std::mutex gateMutex_;
    std::condition_variable changed_;
    bool open_ = true;
    bool stalled_ = false;
    int seen_ = 0;
};

// A flood while the file stalls overruns the logger's queue: the lines lost are
// counted and the count written, and the start-up block logged before is still there.
TEST(FoldingLogSinkTest, LinesTheQueueDroppedAreCountedInTheFile) {
    TempDir dir;
    const fs::path file = dir.Path() / "run.log";
    auto sink = MakeFoldingFileSink(file.string(), kPattern, 10 * 1024 * 1024, 2);
    auto pool = std::make_shared<spdlog::details::thread_pool>(64, 1);
    sink->CountDroppedWith([raw = pool.get()] { return raw->overrun_counter(); });
    auto stalling = std::make_shared<StallingSink>();
    sink->add_sink(stalling);
    auto log = std::make_shared<spdlog::async_logger>(
        "flood", sink, pool, spdlog::async_overflow_policy::overrun_oldest);
    log->info("run started");
    log->info("[START] Velmor Remote 1.2.3 (build 4)");
    ASSERT_TRUE(test::WaitUntil([&] { return stalling->Seen() == 2; }));

    stalling->Close();
    log->info("the disk stalls here");
    ASSERT_TRUE(test::WaitUntil([&] { return stalling->Stalled(); }));
    constexpr int kFlood = 5000;
    for (int i = 0; i < kFlood; ++i) {
        log->warn("control 1230 from the viewer: no reference frame {}", i);
    }
    // Posting the flush may overrun one more line; nothing is dropped after it.
    log->flush();
    const size_t dropped = pool->overrun_counter();
    EXPECT_GT(dropped, 0u);
    stalling->Open();
    const std::string said = "[warning] [LOG] " + std::to_string(dropped) +
                             " line(s) dropped before reaching this file: the log queue was full.";
    std::string text;
    EXPECT_TRUE(test::WaitUntil([&] {
        text = ReadFile(file);
        return text.find(said) != std::string::npos;
    })) << text;
    EXPECT_EQ(text.rfind("[info] run started", 0), 0u);
    EXPECT_NE(text.find("[info] [START] Velmor Remote 1.2.3 (build 4)"), std::string::npos);
    EXPECT_EQ(CountOf(text, "no reference frame") + dropped, size_t{kFlood})
        << "every line is either written or counted as dropped";
}

}  // namespace
}  // namespace velmor::common
