/*
 * Keeps the bounded list of outgoing connection attempts in memory and mirrors it to a text file.
 * Every public operation takes the one mutex, then calls LoadLocked, which reads the file only the
 * first time, so a change cannot overwrite a file that was never read. Each change then calls
 * SaveLocked, which rewrites the whole file atomically and reports the result to saveFailures_.
 * Rows get keys from lastKey_ as they are loaded or recorded, so the key that Record returns still
 * lets RecordDuration find its row after later inserts have shifted positions.
 */
#include "foundation/connection_history.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>

#include "base/formatting.h"
#include "base/logger.h"
#include "foundation/connection_history_file.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"

namespace velmor {
namespace {

int64_t Now() {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

// Newest moment first; entries of one moment keep their order.
void SortByMoment(std::vector<ConnectionHistory::Entry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ConnectionHistory::Entry& a, const ConnectionHistory::Entry& b) {
                         return a.when > b.when;
                     });
}

// Rejects targets that a tab-separated, line-per-entry file cannot hold: empty ones, and any with
// a character below 0x20, tab and line feed included. For example, L"dev\t1" fails.
bool FitsTheFile(std::wstring_view target) {
    return !target.empty() &&
           std::none_of(target.begin(), target.end(), [](wchar_t c) { return c >= 0 && c < 0x20; });
}

}  // namespace

std::filesystem::path ConnectionHistory::DataFolderFile() {
    return platform::AppDataFile("connection_history.txt");
}

ConnectionHistory::ConnectionHistory(std::filesystem::path file, ActivityJournal* activity)
    : file_(std::move(file)),
      saveFailures_(activity, "History",
                    "the connections and session lengths it shows from now on are gone after a "
                    "restart") {}

void ConnectionHistory::Load() {
    std::lock_guard lock(mutex_);
    LoadLocked();
}

void ConnectionHistory::LoadLocked() {
    if (loaded_) {
        return;
    }
    // Set before the read, so a missing or unreadable file still counts as loaded and is never
    // tried again. The next save then writes the in-memory list in its place.
    loaded_ = true;
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        return;
    }
    std::string line;
    // Only lines that parse count toward kMaxEntries. Lines that do not parse are skipped and are
    // not written back at the next save.
    while (entries_.size() < kMaxEntries && std::getline(in, line)) {
        if (auto entry = ParseConnectionHistoryLine(line)) {
            // Keys start at 1, so 0 stays free to mean no row.
            entry->key = ++lastKey_;
            entries_.push_back(std::move(*entry));
        }
    }
    // A file written before lines told their zone, or across a clock set back, may not
    // be in order of the moments.
    SortByMoment(entries_);
    common::Logger::GetCoreLogger()->info("[HISTORY] Loaded {} previous connection(s).",
                                          entries_.size());
}

void ConnectionHistory::SaveLocked() {
    std::string contents;
    for (const Entry& entry : entries_) {
        contents += FormatConnectionHistoryLine(entry);
        contents.push_back('\n');
    }
    const bool written = platform::WriteFileAtomically(file_, contents);
    // errno is taken straight after the write, before the logging call can change it.
    const int error = errno;
    if (!written) {
        common::Logger::GetCoreLogger()->warn("[HISTORY] Could not write connection history file.");
    }
    // Called on success too, so the notice can reset and say the next failure again.
    saveFailures_.After(written, file_, error);
}

ConnectionHistory::RowKey ConnectionHistory::Record(std::wstring_view target, Outcome outcome,
                                                    Purpose purpose) {
    if (!FitsTheFile(target)) {
        return 0;
    }
    std::lock_guard lock(mutex_);
    LoadLocked();
    // A retry supersedes the failed attempt before it; a session keeps its row, so
    // back-to-back sessions to one device each stay listed with their own length.
    RowKey key = 0;
    // Only the newest row is checked. A failed attempt to A, then an attempt to B, then a retry of
    // A adds a new row instead of reusing A's.
    if (!entries_.empty() && entries_.front().target == target &&
        entries_.front().outcome == Outcome::Failed) {
        entries_.front().when = Now();
        entries_.front().outcome = outcome;
        entries_.front().purpose = purpose;
        key = entries_.front().key;
    } else {
        key = ++lastKey_;
        entries_.insert(
            entries_.begin(),
            Entry{Now(), std::wstring(target), outcome, 0, Ending::Normal, key, {}, purpose});
    }
    // The new or updated row carries Now(), which can be older than other rows' moments after the
    // clock was set back. The sort moves it to its place.
    SortByMoment(entries_);
    // A call adds at most one row, so dropping the last, oldest row restores the limit.
    if (entries_.size() > kMaxEntries) {
        entries_.pop_back();
    }
    SaveLocked();
    return key;
}

void ConnectionHistory::RecordDuration(RowKey row, uint32_t seconds, Ending ending) {
    // Zero seconds with a normal ending would store nothing new. Key 0 is what Record returns for
    // a target it ignored.
    if ((seconds == 0 && ending == Ending::Normal) || row == 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    LoadLocked();
    const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& candidate) { return candidate.key == row; });
    // A row that already has a length or an abnormal ending keeps it, so the first report wins.
    if (entry == entries_.end() || entry->seconds != 0 || entry->ending != Ending::Normal) {
        return;
    }
    entry->seconds = seconds;
    entry->ending = ending;
    SaveLocked();
}

std::vector<ConnectionHistory::Entry> ConnectionHistory::Snapshot() {
    std::lock_guard lock(mutex_);
    LoadLocked();
    return entries_;
}

std::wstring ConnectionHistory::TargetAt(size_t index) {
    std::lock_guard lock(mutex_);
    LoadLocked();
    return index < entries_.size() ? entries_[index].target : std::wstring();
}

void ConnectionHistory::Clear() {
    std::lock_guard lock(mutex_);
    LoadLocked();
    entries_.clear();
    SaveLocked();
}

std::wstring ConnectionHistory::LocalTimeText(int64_t when) {
    if (when == 0) {
        return L"";
    }
    // Read the zone again, so a change of zone while the program runs shows at once.
    tzset();
    const std::time_t moment = when;
    std::tm local{};
    if (localtime_r(&moment, &local) == nullptr) {
        return L"";
    }
    const std::string text =
        fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}", local.tm_year + 1900, local.tm_mon + 1,
                    local.tm_mday, local.tm_hour, local.tm_min);
    // The text holds only ASCII digits, '-', ':' and a space, so widening each char is exact.
    return std::wstring(text.begin(), text.end());
}

std::wstring ConnectionHistory::OutcomeLabel(Outcome outcome) {
    switch (outcome) {
        case Outcome::Lan:
            return L"LAN";
        case Outcome::P2p:
            return L"P2P";
        case Outcome::Relay:
            return L"RELAY";
        // Failed and any value outside 0 to 2 both land here.
        default:
            return L"FAILED";
    }
}

std::wstring ConnectionHistory::EndingLabel(Ending ending) {
    switch (ending) {
        case Ending::Lost:
            return L"connection lost";
        case Ending::Ended:
            return L"ended by the host";
        default:
            return L"";
    }
}

std::wstring ConnectionHistory::PurposeLabel(Purpose purpose) {
    return purpose == Purpose::Meeting ? L"MEETING" : L"";
}

uint32_t ConnectionHistory::OutcomeColor(Outcome outcome) {
    switch (outcome) {
        case Outcome::Lan:
            return 0x5EC522;
        case Outcome::P2p:
            return 0xF8BD38;
        case Outcome::Relay:
            return 0x24BFFB;
        default:
            return 0x7171F8;
    }
}

}  // namespace velmor
