#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/sinks/dist_sink.h>

#include "base/line_folding.h"

namespace velmor::common {

// What each file a rotation opens starts with, formatted as the log file shows it: the
// run's start-up block (its first line and the lines it marks as start-up lines,
// "[START] ...": version, build, settings that matter), at most kMaxStartLines of them;
// then the latest security line of each kind, at most kMaxSecurityKinds kinds.
struct KeptLines {
    static constexpr size_t kMaxStartLines = 16;
    static constexpr size_t kMaxSecurityKinds = 16;
    std::string startBlock;
    size_t startLines = 0;
    // Oldest first, each with its kind (LineShape).
    std::vector<std::pair<std::string, std::string>> security;

    std::string Formatted() const;
};

// Stands in front of the log's sinks (the file, standard output): a flood of lines of
// one kind cannot rotate the rest of the log away (LineFolding), and the count of folded
// lines is written as a line quoting the first of them. Lines that never reached the
// sink because the logger's queue was full are counted too: a line says how many, at
// the next flush or after kDroppedLookEvery lines, at most once per
// LineFolding::kLineEvery (a flood that keeps the queue full would otherwise write one
// such line per look). Both pauses run on the steady clock, read as each line reaches
// the sink; lines keep the wall-clock stamps they were logged with. Security lines
// (AddSecurityLine) skip the logger's queue, which a flood overruns, and are never
// folded; the latest of each kind starts every file a rotation opens.
class FoldingLogSink final : public spdlog::sinks::dist_sink<std::mutex> {
  public:
    static constexpr uint64_t kDroppedLookEvery = 256;

    // `kept` is what the file's rotation repeats, null without a file.
    FoldingLogSink(std::shared_ptr<KeptLines> kept, std::string filePattern);

    // `dropped` gives how many lines the logger in front has dropped so far (its queue's
    // overrun count); it is called on the logging thread.
    void CountDroppedWith(std::function<size_t()> dropped);
    // Replaces the steady clock the pauses run on (std::chrono::steady_clock), for a test
    // that lets time pass without waiting.
    void ReadSteadyClockWith(std::function<LineFolding::Time()> now);
    // A security line at warning level, stamped now and with the calling thread: written
    // ahead of the queued lines at the sink's next line or flush. Safe from any thread.
    void AddSecurityLine(std::string_view text);

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

  private:
    using Time = spdlog::log_clock::time_point;

    void SayFolded(const LineFolding::Folded& folded, Time stamp);
    std::string FormatForFile(const spdlog::details::log_msg& msg, std::string_view mark) const;
    // True when the line belongs to the start-up block (and was added to it).
    bool KeepForStartBlock(const spdlog::details::log_msg& msg);
    void KeepSecurityLine(const spdlog::details::log_msg& msg);
    void WriteSecurityLines();
    void SayDropped(Time stamp, LineFolding::Time now);

    struct SecurityLine {
        Time time;
        size_t threadId = 0;
        std::string text;
    };

    std::shared_ptr<KeptLines> kept_;
    std::string filePattern_;
    // Apart from the sink's mutex, which the worker holds while it writes.
    std::mutex securityMutex_;
    std::vector<SecurityLine> securityLines_;
    LineFolding folding_;
    std::function<size_t()> dropped_;
    std::function<LineFolding::Time()> steadyNow_ = &std::chrono::steady_clock::now;
    size_t droppedSaid_ = 0;
    uint64_t linesSinceDroppedLook_ = 0;
    LineFolding::Time droppedSayableAt_{};
};

// The log file: a rotating file of `maxBytes` with `maxRotated` older ones, private to
// the user, behind a FoldingLogSink. Each file a rotation opens starts with the run's
// start-up block and its latest security lines, so however much is logged later, the
// files kept still say when and how the run began and what attacks it saw. Throws
// spdlog::spdlog_ex when the file cannot be opened.
std::shared_ptr<FoldingLogSink> MakeFoldingFileSink(const std::string& path,
                                                    const std::string& pattern, size_t maxBytes,
                                                    size_t maxRotated);

}  // namespace velmor::common
