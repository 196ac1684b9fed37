#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/common.h>
#include <spdlog/sinks/dist_sink.h>

#include "base/line_folding.h"

namespace velmor::common {

// The run's start-up block, formatted as the log file shows it: its first line and the
// lines it marks as start-up lines ("[START] ...": version, build, settings that
// matter), at most kMaxLines of them.
struct RunStartBlock {
    static constexpr size_t kMaxLines = 16;
    std::string formatted;
    size_t lines = 0;
};

// Stands in front of the log file: a flood of lines of one kind cannot rotate the rest
// of the log away (LineFolding), and the count of folded lines is written as a line
// quoting the first of them. Lines that never reached the sink because the logger's
// queue was full are counted too: a line says how many, at the next flush or after
// kDroppedLookEvery lines.
class FoldingLogSink final : public spdlog::sinks::dist_sink<std::mutex> {
  public:
    static constexpr uint64_t kDroppedLookEvery = 256;

    FoldingLogSink(spdlog::sink_ptr file, std::shared_ptr<RunStartBlock> startBlock,
                   std::string filePattern);

    // `dropped` gives how many lines the logger in front has dropped so far (its queue's
    // overrun count); it is called on the logging thread.
    void CountDroppedWith(std::function<size_t()> dropped);

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

  private:
    using Time = spdlog::log_clock::time_point;

    void SayFolded(const LineFolding::Folded& folded, Time now);
    // True when the line belongs to the start-up block (and was added to it).
    bool KeepForStartBlock(const spdlog::details::log_msg& msg);
    void SayDropped(Time now);

    std::shared_ptr<RunStartBlock> startBlock_;
    std::string filePattern_;
    LineFolding folding_;
    std::function<size_t()> dropped_;
    size_t droppedSaid_ = 0;
    uint64_t linesSinceDroppedLook_ = 0;
};

// The log file: a rotating file of `maxBytes` with `maxRotated` older ones, private to
// the user, behind a FoldingLogSink. Each file a rotation opens starts with the run's
// start-up block, so however much is logged later, the files kept still say when and
// how the run began. Throws spdlog::spdlog_ex when the file cannot be opened.
std::shared_ptr<FoldingLogSink> MakeFoldingFileSink(const std::string& path,
                                                    const std::string& pattern, size_t maxBytes,
                                                    size_t maxRotated);

}  // namespace velmor::common
