#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/common.h>
#include <spdlog/sinks/dist_sink.h>

namespace velmor::common {

// The first line a run writes, formatted as the log file shows it.
struct RunStartLine {
    std::string formatted;
};

// Stands in front of the log file: a flood of lines of one kind (a peer's bad messages,
// sessions opened and closed by the thousand) cannot rotate the rest of the log away.
// Lines are of one kind when their text agrees up to the first quote or kShapeChars
// characters, numbers aside. Each kind may write a burst of kBurstLines and then one
// line per kLineEvery; lines past that are counted, and written as one line saying how
// many were folded and what the first of them said, once the kind may write again.
// So at most kMaxKinds kinds each write about 700 lines an hour: far less than the
// files kept hold, and every distinct kind of the last hour stays in them.
class FoldingLogSink final : public spdlog::sinks::dist_sink<std::mutex> {
  public:
    static constexpr size_t kShapeChars = 48;
    static constexpr int kBurstLines = 100;
    static constexpr std::chrono::seconds kLineEvery{6};
    static constexpr size_t kMaxKinds = 512;

    FoldingLogSink(spdlog::sink_ptr file, std::shared_ptr<RunStartLine> startLine,
                   std::string filePattern);

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

  private:
    using Time = spdlog::log_clock::time_point;
    struct Kind {
        // When the kind's burst is whole again; a line is written while that lies
        // less than the burst ahead.
        Time wholeAt{};
        uint64_t folded = 0;
        std::string firstFolded;
        Time foldingSince{};
    };

    Kind& KindOf(std::string_view text, Time now);
    bool Allowance(Kind& kind, Time now);
    void SayFolded(Kind& kind, const spdlog::details::log_msg& like, Time now);

    std::shared_ptr<RunStartLine> startLine_;
    std::string filePattern_;
    std::map<std::string, Kind> kinds_;
    // Kinds past kMaxKinds share this one.
    Kind others_;
};

// The log file: a rotating file of `maxBytes` with `maxRotated` older ones, private to
// the user, behind a FoldingLogSink. Each file a rotation opens starts with the run's
// first line, so however much is logged later, the files kept still say when and how
// the run began. Throws spdlog::spdlog_ex when the file cannot be opened.
std::shared_ptr<FoldingLogSink> MakeFoldingFileSink(const std::string& path,
                                                    const std::string& pattern, size_t maxBytes,
                                                    size_t maxRotated);

// The shape lines of one kind share: their text up to the first quote or
// FoldingLogSink::kShapeChars characters, every number as '#'.
std::string LineShape(std::string_view text);

}  // namespace velmor::common
