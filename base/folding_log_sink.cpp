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

constexpr size_t kFoldedExampleChars = 160;
constexpr std::string_view kRepeatMark = " [first line of this run, repeated in each log file]";

// The files are the user's alone, also each new file a rotation opens (log lines name
// peers, addresses and paths), and each starts with the run's first line.
spdlog::file_event_handlers FileHandlers(std::shared_ptr<RunStartLine> startLine) {
    spdlog::file_event_handlers handlers;
    handlers.after_open = [startLine](const spdlog::filename_t&, std::FILE* file) {
        fchmod(fileno(file), 0600);
        if (!startLine->formatted.empty()) {
            std::fputs(startLine->formatted.c_str(), file);
        }
    };
    return handlers;
}

}  // namespace

std::shared_ptr<FoldingLogSink> MakeFoldingFileSink(const std::string& path,
                                                    const std::string& pattern, size_t maxBytes,
                                                    size_t maxRotated) {
    auto startLine = std::make_shared<RunStartLine>();
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_st>(
        path, maxBytes, maxRotated, false, FileHandlers(startLine));
    file->set_pattern(pattern);
    return std::make_shared<FoldingLogSink>(std::move(file), std::move(startLine), pattern);
}

std::string LineShape(std::string_view text) {
    std::string shape;
    for (const char c : text) {
        if (c == '"' || shape.size() == FoldingLogSink::kShapeChars) {
            break;
        }
        const bool digit = c >= '0' && c <= '9';
        if (!digit) {
            shape.push_back(c);
        } else if (shape.empty() || shape.back() != '#') {
            shape.push_back('#');  // a number of any length
        }
    }
    return shape;
}

FoldingLogSink::FoldingLogSink(spdlog::sink_ptr file, std::shared_ptr<RunStartLine> startLine,
                               std::string filePattern)
    : startLine_(std::move(startLine)), filePattern_(std::move(filePattern)) {
    add_sink(std::move(file));
}

FoldingLogSink::Kind& FoldingLogSink::KindOf(std::string_view text, Time now) {
    std::string shape = LineShape(text);
    const auto known = kinds_.find(shape);
    if (known != kinds_.end()) {
        return known->second;
    }
    if (kinds_.size() >= kMaxKinds) {
        // Kinds with nothing folded and their burst whole again are as good as new.
        std::erase_if(kinds_, [now](const auto& entry) {
            return entry.second.folded == 0 && entry.second.wholeAt <= now;
        });
    }
    if (kinds_.size() >= kMaxKinds) {
        return others_;
    }
    return kinds_[std::move(shape)];
}

bool FoldingLogSink::Allowance(Kind& kind, Time now) {
    const Time from = std::max(kind.wholeAt, now);
    if (from + kLineEvery - now > kBurstLines * kLineEvery) {
        return false;
    }
    kind.wholeAt = from + kLineEvery;
    return true;
}

void FoldingLogSink::SayFolded(Kind& kind, const spdlog::details::log_msg& like, Time now) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now - kind.foldingSince).count();
    const std::string text =
        fmt::format("[LOG] {} more line(s) like this folded in the last {} s: {}", kind.folded,
                    seconds, kind.firstFolded);
    spdlog::details::log_msg summary(like.logger_name, spdlog::level::info, text);
    summary.time = now;
    dist_sink::sink_it_(summary);
    kind.folded = 0;
    kind.firstFolded.clear();
}

void FoldingLogSink::sink_it_(const spdlog::details::log_msg& msg) {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    if (startLine_ && startLine_->formatted.empty()) {
        spdlog::pattern_formatter formatter(filePattern_);
        spdlog::memory_buf_t formatted;
        formatter.format(msg, formatted);
        std::string line(formatted.data(), formatted.size());
        const size_t end = line.find_last_not_of("\r\n") + 1;
        line.insert(end, kRepeatMark);
        startLine_->formatted = std::move(line);
    }
    Kind& kind = KindOf(text, msg.time);
    if (!Allowance(kind, msg.time)) {
        if (kind.folded++ == 0) {
            kind.firstFolded.assign(text.substr(0, kFoldedExampleChars));
            kind.foldingSince = msg.time;
        }
        return;
    }
    if (kind.folded > 0) {
        SayFolded(kind, msg, msg.time);
    }
    dist_sink::sink_it_(msg);
}

void FoldingLogSink::flush_() {
    // A flood that stopped still gets its count written, once its kind may write again.
    const Time now = spdlog::log_clock::now();
    const auto sayIfDue = [&](Kind& kind) {
        if (kind.folded > 0 && Allowance(kind, now)) {
            SayFolded(kind, spdlog::details::log_msg{}, now);
        }
    };
    sayIfDue(others_);
    for (auto& entry : kinds_) {
        sayIfDue(entry.second);
    }
    dist_sink::flush_();
}

}  // namespace velmor::common
