#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "base/formatting.h"
#include "base/logger.h"
#include "foundation/activity_journal.h"

namespace velmor {

// The life of an accepted connection before its peer is admitted. Anyone on the
// network can open connections by the thousand; if each wrote its handful of lines,
// an attacker could rotate the log files away, start-up and admission records with
// them. So while a thread serves a peer that has not been admitted, the lines about
// it are held back: on admission they are written in order, and a peer that is never
// admitted becomes one count in a summary line written at most once a second
// ("[HOST] ... never admitted ..."), with the addresses seen. Admissions, refusals
// with a verdict, lockouts and the host's own errors are logged as they happen, by
// writing them with the ordinary logger.
class NeverAdmittedSummary;

class PeerAdmissionScope {
  public:
    // Installs the scope for the calling thread. `address` is the peer's dotted
    // address; `onAdmitted` runs once, when the host admits the peer; a peer never
    // admitted is counted into `summary`, which outlives the scope.
    PeerAdmissionScope(NeverAdmittedSummary& summary, std::string address,
                       std::function<void()> onAdmitted);
    // A peer never admitted is counted into the summary.
    ~PeerAdmissionScope();
    PeerAdmissionScope(const PeerAdmissionScope&) = delete;
    PeerAdmissionScope& operator=(const PeerAdmissionScope&) = delete;
};

// The host admitted the peer this thread serves: its held lines are written, later
// ones go straight to the log, and the scope's onAdmitted runs. Nothing happens on a
// thread without a scope (a relayed connection, a test).
void NoteThisPeerAdmitted();

// A line about the peer this thread serves, held back while it is not admitted.
void LogAboutPeer(common::LogLevel level, std::string line);

template <typename... Args>
void LogAboutPeer(common::LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
    LogAboutPeer(level, fmt::format(format, std::forward<Args>(args)...));
}

// An activity-pane line about the peer this thread serves, held back likewise, for
// `activity`, which outlives the scope.
void AppendActivityAboutPeer(ActivityJournal& activity, std::string line);

// The count of peers never admitted, with the addresses seen, and the summary line
// written from it at most once a second. Every call is safe from any thread.
class NeverAdmittedSummary {
  public:
    // Counts a peer never admitted: its scope ended unadmitted, or it was turned away
    // before any thread served it (over the connection caps, locked out). Writes the
    // summary when one is due.
    void Count(const std::string& address);
    // Writes the summary line when one is due: at least a second after the last one,
    // with peers counted since. The listener calls it while idle.
    void FlushIfDue();

  private:
    std::mutex mutex_;
    uint64_t count_ = 0;
    std::set<std::string> addresses_;
    // Only counted: a flood from many addresses must not grow the line or this set
    // without bound, so it is emptied at every summary like the rest.
    std::set<std::string> unnamed_;
    int64_t lastWrittenMs_ = 0;
};

}  // namespace velmor
