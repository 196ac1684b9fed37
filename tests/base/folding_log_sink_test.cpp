#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>

#include "base/folding_log_sink.h"
#include "base/logger.h"
#include "tests/support/temp_dir.h"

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

TEST(LineShapeTest, NumbersAsideUpToTheFirstQuote) {
    EXPECT_EQ(LineShape("Peer 10.0.0.7 sent 12 bad messages"),
              LineShape("Peer 192.168.1.1 sent 3 bad messages"));
    EXPECT_EQ(LineShape("caller identifies as \"Mallory\""),
              LineShape("caller identifies as \"Alice\""));
    EXPECT_NE(LineShape("session teardown complete"), LineShape("session started"));
    EXPECT_EQ(LineShape(std::string(200, 'x')).size(), FoldingLogSink::kShapeChars);
}

// An admitted peer's bad messages by the thousand: a burst of them is written and the
// rest are counted; once the kind may write again, one line says how many were folded.
// The run's first line and the other kinds of line are all there, and the file stays
// small.
TEST(FoldingLogSinkTest, AFloodOfOneKindIsFoldedAndOtherLinesSurvive) {
    TempDir dir;
    const fs::path file = dir.Path() / "run.log";
    auto sink = MakeFoldingFileSink(file.string(), kPattern, 10 * 1024 * 1024, 2);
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
    EXPECT_EQ(CountOf(text, "dropped bad message"), size_t{FoldingLogSink::kBurstLines});
    for (int i = 0; i < kFlood / 1000; ++i) {
        EXPECT_NE(text.find("distinct line " + std::to_string(i)), std::string::npos) << i;
    }
    EXPECT_LT(text.size(), 16'384u);

    // A line of the kind once it may write again (its time stands for the wait).
    const std::string late = "DirectLanHost: dropped bad message 99999 from the viewer";
    spdlog::details::log_msg message("folding", spdlog::level::warn, late);
    message.time += FoldingLogSink::kLineEvery;
    sink->log(message);
    sink->flush();
    const std::string after = ReadFile(file);
    EXPECT_NE(after.find("[LOG] " + std::to_string(kFlood - FoldingLogSink::kBurstLines) +
                         " more line(s) like this folded in the last "),
              std::string::npos);
    EXPECT_NE(after.find("s: DirectLanHost: dropped bad message " +
                         std::to_string(FoldingLogSink::kBurstLines) + " from the viewer"),
              std::string::npos)
        << "the count quotes the first line it folded";
    EXPECT_NE(after.find(late), std::string::npos);
}

// However many kinds of line a flood finds, every file the rotation keeps starts with
// the run's first line.
TEST(FoldingLogSinkTest, EachRotatedFileStartsWithTheRunsFirstLine) {
    TempDir dir;
    const fs::path file = dir.Path() / "run.log";
    auto sink = MakeFoldingFileSink(file.string(), kPattern, 4096, 3);
    spdlog::logger log("folding", sink);
    log.info("run started at the beginning");
    for (int i = 0; i < 2000; ++i) {
        // Letters, not digits: each is a kind of its own.
        std::string kind;
        for (int n = i; n > 0 || kind.empty(); n /= 26) {
            kind.push_back(static_cast<char>('a' + n % 26));
        }
        log.info("line of kind {} with some padding to fill the files", kind);
    }
    log.flush();
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        ++files;
        EXPECT_EQ(ReadFile(entry.path()).rfind("[info] run started at the beginning", 0), 0u)
            << entry.path();
    }
    EXPECT_EQ(files, 4);
    EXPECT_EQ(CountOf(AllFiles(dir.Path()), "repeated in each log file"), 4u)
        << "every file kept was opened by a rotation";
}

}  // namespace
}  // namespace velmor::common
