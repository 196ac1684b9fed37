#include "base/folding_log_sink.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>

namespace velmor::common {
namespace {

constexpr std::string_view kFirstLineMark = " [first line of this run, repeated in each log file]";
constexpr std::string_view kStartLineMark =
    " [start-up line of this run, repeated in each log file]";
constexpr std::string_view kStartTag = "[START] ";

// The files are the user's alone, also each new file a rotation opens (log lines name
// peers, addresses and paths), and each starts with the run's start-up block.
spdlog::file_event_handlers FileHandlers(std::shared_ptr<RunStartBlock> startBlock) {
    spdlog::file_event_handlers handlers;
    handlers.after_open = [startBlock](const spdlog::filename_t&, std::FILE* file) {
        fchmod(fileno(file), 0600);
        if (!startBlock->formatted.empty()) {
            std::fputs(startBlock->formatted.c_str(), file);
        }
    };
    return handlers;
}

}  // namespace

std::shared_ptr<FoldingLogSink> MakeFoldingFileSink(const std::string& path,
                                                    const std::string& pattern, size_t maxBytes,
                                                    size_t maxRotated) {
    auto startBlock = std::make_shared<RunStartBlock>();
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_st>(
        path, maxBytes, maxRotated, false, FileHandlers(startBlock));
    file->set_pattern(pattern);
    return std::make_shared<FoldingLogSink>(std::move(file), std::move(startBlock), pattern);
}

FoldingLogSink::FoldingLogSink(spdlog::sink_ptr file, std::shared_ptr<RunStartBlock> startBlock,
                               std::string filePattern)
    : startBlock_(std::move(startBlock)), filePattern_(std::move(filePattern)) {
    add_sink(std::move(file));
}

void FoldingLogSink::CountDroppedWith(std::function<size_t()> dropped) {
    std::lock_guard lock(mutex_);
    dropped_ = std::move(dropped);
}

void FoldingLogSink::SayFolded(const LineFolding::Folded& folded, Time now) {
    const std::string text = "[LOG] " + folded.Describe();
    spdlog::details::log_msg summary("", spdlog::level::info, text);
    summary.time = now;
    dist_sink::sink_it_(summary);
}

bool FoldingLogSink::KeepForStartBlock(const spdlog::details::log_msg& msg) {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    const bool first = startBlock_->lines == 0;
    if ((!first && !text.starts_with(kStartTag)) ||
        startBlock_->lines >= RunStartBlock::kMaxLines) {
        return false;
    }
    spdlog::pattern_formatter formatter(filePattern_);
    spdlog::memory_buf_t formatted;
    formatter.format(msg, formatted);
    std::string line(formatted.data(), formatted.size());
    line.insert(line.find_last_not_of("\r\n") + 1, first ? kFirstLineMark : kStartLineMark);
    startBlock_->formatted += line;
    ++startBlock_->lines;
    return true;
}

void FoldingLogSink::SayDropped(Time now) {
    linesSinceDroppedLook_ = 0;
    const size_t dropped = dropped_ ? dropped_() : 0;
    if (dropped <= droppedSaid_) {
        return;
    }
    const std::string text =
        fmt::format("[LOG] {} line(s) dropped before reaching this file: the log queue was full.",
                    dropped - droppedSaid_);
    droppedSaid_ = dropped;
    spdlog::details::log_msg line("", spdlog::level::warn, text);
    line.time = now;
    dist_sink::sink_it_(line);
}

void FoldingLogSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (++linesSinceDroppedLook_ >= kDroppedLookEvery) {
        SayDropped(msg.time);
    }
    // The start-up block is bounded and written whole, never folded.
    if (startBlock_ && KeepForStartBlock(msg)) {
        dist_sink::sink_it_(msg);
        return;
    }
    const std::string_view text(msg.payload.data(), msg.payload.size());
    if (folding_.Admit(text, msg.time,
                       [&](const LineFolding::Folded& folded) { SayFolded(folded, msg.time); })) {
        dist_sink::sink_it_(msg);
    }
}

void FoldingLogSink::flush_() {
    const Time now = spdlog::log_clock::now();
    folding_.SayDue(now, [&](const LineFolding::Folded& folded) { SayFolded(folded, now); });
    SayDropped(now);
    dist_sink::flush_();
}

}  // namespace velmor::common
