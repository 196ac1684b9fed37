/*
 * Puts a distributing sink in front of a rotating log file that thins repeated lines and keeps
 * some lines to repeat at the top of each file. Under the sink's mutex, sink_it_ first writes
 * queued security lines and checks the dropped count now and then. Start-up lines go straight into
 * the kept start block, and LineFolding decides whether each remaining line is written, reporting
 * what it folded through a callback. KeptLines is shared with the file's open handler.
 */
#include "base/folding_log_sink.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include "base/formatting.h"
#include "base/log_line_format.h"

namespace velmor::common {
namespace {

constexpr std::string_view kFirstLineMark = " [first line of this run, repeated in each log file]";
constexpr std::string_view kStartLineMark =
    " [start-up line of this run, repeated in each log file]";
constexpr std::string_view kSecurityLineMark =
    " [security line, the latest of its kind, repeated in each log file]";
constexpr std::string_view kStartTag = "[START] ";

// The files are the user's alone, also each new file a rotation opens (log lines name
// peers, addresses and paths), and each starts with the lines kept for it.
spdlog::file_event_handlers FileHandlers(std::shared_ptr<KeptLines> kept) {
    spdlog::file_event_handlers handlers;
    handlers.after_open = [kept](const spdlog::filename_t&, std::FILE* file) {
        // The file is opened for its owner only, then the kept text is written into it, so every
        // rotated file begins with the start block and the latest security lines.
        fchmod(fileno(file), 0600);
        std::fputs(kept->Formatted().c_str(), file);
    };
    return handlers;
}

}  // namespace

std::string KeptLines::Formatted() const {
    std::string text = startBlock;
    for (const auto& [kind, line] : security) {
        text += line;
    }
    return text;
}

std::shared_ptr<FoldingLogSink> MakeFoldingFileSink(const std::string& path,
                                                    const std::string& pattern, size_t maxBytes,
                                                    size_t maxRotated) {
    auto kept = std::make_shared<KeptLines>();
    // The single-threaded file sink is reached only through this sink, whose calls hold its mutex;
    // with rotate_on_open false, an existing file is appended to.
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_st>(path, maxBytes, maxRotated,
                                                                       false, FileHandlers(kept));
    file->set_formatter(MakeLineFormatter(pattern));
    auto sink = std::make_shared<FoldingLogSink>(std::move(kept), pattern);
    sink->add_sink(std::move(file));
    return sink;
}

FoldingLogSink::FoldingLogSink(std::shared_ptr<KeptLines> kept, std::string filePattern)
    : kept_(std::move(kept)), filePattern_(std::move(filePattern)) {}

void FoldingLogSink::CountDroppedWith(std::function<size_t()> dropped) {
    std::lock_guard lock(mutex_);
    dropped_ = std::move(dropped);
}

void FoldingLogSink::ReadSteadyClockWith(std::function<LineFolding::Time()> now) {
    std::lock_guard lock(mutex_);
    steadyNow_ = std::move(now);
}

void FoldingLogSink::AddSecurityLine(std::string_view text) {
    // The time and thread are taken here, so the line shows when it was raised. Only
    // securityMutex_ is held, so other threads never wait on the sink's mutex.
    SecurityLine line{spdlog::log_clock::now(), spdlog::details::os::thread_id(),
                      std::string(text)};
    std::lock_guard lock(securityMutex_);
    securityLines_.push_back(std::move(line));
}

void FoldingLogSink::WriteSecurityLines() {
    std::vector<SecurityLine> lines;
    {
        std::lock_guard lock(securityMutex_);
        // Lines are swapped out under the lock and written after it. They go straight to the file
        // sinks, past folding and the start block.
        lines.swap(securityLines_);
    }
    for (const SecurityLine& line : lines) {
        spdlog::details::log_msg msg("", spdlog::level::warn, line.text);
        msg.time = line.time;
        msg.thread_id = line.threadId;
        if (kept_) {
            KeepSecurityLine(msg);
        }
        dist_sink::sink_it_(msg);
    }
}

void FoldingLogSink::SayFolded(const LineFolding::Folded& folded, Time stamp) {
    const std::string text = "[LOG] " + folded.Describe();
    spdlog::details::log_msg summary("", spdlog::level::info, text);
    summary.time = stamp;
    dist_sink::sink_it_(summary);
}

std::string FoldingLogSink::FormatForFile(const spdlog::details::log_msg& msg,
                                          std::string_view mark) const {
    spdlog::memory_buf_t formatted;
    MakeLineFormatter(filePattern_)->format(msg, formatted);
    std::string line(formatted.data(), formatted.size());
    // The mark goes before the trailing newline, so "... text\n" becomes "... text [mark]\n". A
    // line made only of newlines gets the mark at its start, since npos + 1 is 0.
    line.insert(line.find_last_not_of("\r\n") + 1, mark);
    return line;
}

bool FoldingLogSink::KeepForStartBlock(const spdlog::details::log_msg& msg) {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    // The run's first line is kept whatever it says. After it, only lines starting "[START] " are
    // kept, and none once kMaxStartLines are held.
    const bool first = kept_->startLines == 0;
    if ((!first && !text.starts_with(kStartTag)) ||
        kept_->startLines >= KeptLines::kMaxStartLines) {
        return false;
    }
    kept_->startBlock += FormatForFile(msg, first ? kFirstLineMark : kStartLineMark);
    ++kept_->startLines;
    return true;
}

void FoldingLogSink::KeepSecurityLine(const spdlog::details::log_msg& msg) {
    std::string kind = LineShape(std::string_view(msg.payload.data(), msg.payload.size()));
    auto& security = kept_->security;
    // Erasing the same shape first keeps one line per shape and moves it to the end; when the list
    // is still full, the front entry, the least recently refreshed shape, goes.
    std::erase_if(security, [&kind](const auto& kept) { return kept.first == kind; });
    if (security.size() >= KeptLines::kMaxSecurityKinds) {
        security.erase(security.begin());
    }
    security.emplace_back(std::move(kind), FormatForFile(msg, kSecurityLineMark));
}

void FoldingLogSink::SayDropped(Time stamp, LineFolding::Time now) {
    linesSinceDroppedLook_ = 0;
    const size_t dropped = dropped_ ? dropped_() : 0;
    // If 10 drops were reported and the count is now 25, this reports 15, records 25, and stays
    // silent for kLineEvery. A count that is not higher says nothing.
    if (dropped <= droppedSaid_ || now < droppedSayableAt_) {
        return;
    }
    const std::string text =
        fmt::format("[LOG] {} line(s) dropped before reaching this file: the log queue was full.",
                    dropped - droppedSaid_);
    droppedSaid_ = dropped;
    droppedSayableAt_ = now + LineFolding::kLineEvery;
    spdlog::details::log_msg line("", spdlog::level::warn, text);
    line.time = stamp;
    dist_sink::sink_it_(line);
}

void FoldingLogSink::sink_it_(const spdlog::details::log_msg& msg) {
    WriteSecurityLines();
    const LineFolding::Time now = steadyNow_();
    if (++linesSinceDroppedLook_ >= kDroppedLookEvery) {
        SayDropped(msg.time, now);
    }
    // The start-up block is bounded and written whole, never folded.
    if (kept_ && KeepForStartBlock(msg)) {
        dist_sink::sink_it_(msg);
        return;
    }
    const std::string_view text(msg.payload.data(), msg.payload.size());
    // Admit's result decides whether this line is written; any summary of folded lines carries
    // this line's time.
    if (folding_.Admit(text, now,
                       [&](const LineFolding::Folded& folded) { SayFolded(folded, msg.time); })) {
        dist_sink::sink_it_(msg);
    }
}

void FoldingLogSink::flush_() {
    WriteSecurityLines();
    const Time stamp = spdlog::log_clock::now();
    const LineFolding::Time now = steadyNow_();
    // Due summaries and the dropped count are written before the file sinks flush, so the flush
    // carries them.
    folding_.SayDue(now, [&](const LineFolding::Folded& folded) { SayFolded(folded, stamp); });
    SayDropped(stamp, now);
    dist_sink::flush_();
}

}  // namespace velmor::common
