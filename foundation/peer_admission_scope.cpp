#include "foundation/peer_admission_scope.h"

#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace velmor {
namespace {

// Lines held per connection: a handshake and an opening exchange write about ten.
// Past this the rest are dropped; the admission itself is logged all the same.
constexpr size_t kMaxHeldLines = 64;
constexpr int64_t kSummaryIntervalMs = 1000;
// Addresses named in one summary line; the rest are counted.
constexpr size_t kMaxNamedAddresses = 16;

struct HeldLine {
    // The journal of an activity line; null for a log line.
    ActivityJournal* activity = nullptr;
    common::LogLevel level = common::LogLevel::kInfo;
    std::string text;
};

struct ScopeState {
    std::string address;
    std::function<void()> onAdmitted;
    bool admitted = false;
    std::vector<HeldLine> held;
};

thread_local ScopeState* t_scope = nullptr;

class NeverAdmittedSummary {
  public:
    void Count(const std::string& address) {
        std::lock_guard lock(mutex_);
        ++count_;
        if (addresses_.size() < kMaxNamedAddresses) {
            addresses_.insert(address);
        } else if (!addresses_.contains(address)) {
            unnamed_.insert(address);
        }
    }

    void FlushIfDue() {
        std::string line;
        {
            std::lock_guard lock(mutex_);
            const int64_t now = platform::SteadyNowMs();
            if (count_ == 0 || (lastWrittenMs_ != 0 && now - lastWrittenMs_ < kSummaryIntervalMs)) {
                return;
            }
            line = fmt::format(
                "[HOST] {} connection attempt(s) from peers never admitted "
                "since the last summary, from {}",
                count_, fmt::join(addresses_, ", "));
            if (!unnamed_.empty()) {
                line += fmt::format(" and {} more address(es)", unnamed_.size());
            }
            count_ = 0;
            addresses_.clear();
            unnamed_.clear();
            lastWrittenMs_ = now;
        }
        common::Logger::GetCoreLogger()->info("{}", line);
    }

  private:
    std::mutex mutex_;
    uint64_t count_ = 0;
    std::set<std::string> addresses_;
    // Only counted: a flood from many addresses must not grow the line or this set
    // without bound, so it is emptied at every summary like the rest.
    std::set<std::string> unnamed_;
    int64_t lastWrittenMs_ = 0;
};

// Never destroyed: connection threads run detached and may still count into it while
// the process exits.
NeverAdmittedSummary& Summary() {
    static NeverAdmittedSummary& summary = *new NeverAdmittedSummary;
    return summary;
}

void Write(const HeldLine& line) {
    if (line.activity != nullptr) {
        line.activity->Append(line.text);
        return;
    }
    common::Logger::GetCoreLogger()->log(static_cast<spdlog::level::level_enum>(line.level), "{}",
                                         line.text);
}

// True when the line was held for this thread's unadmitted peer.
bool Hold(HeldLine line) {
    if (t_scope == nullptr || t_scope->admitted) {
        return false;
    }
    if (t_scope->held.size() < kMaxHeldLines) {
        t_scope->held.push_back(std::move(line));
    }
    return true;
}

}  // namespace

PeerAdmissionScope::PeerAdmissionScope(std::string address, std::function<void()> onAdmitted) {
    t_scope = new ScopeState{std::move(address), std::move(onAdmitted), false, {}};
}

PeerAdmissionScope::~PeerAdmissionScope() {
    ScopeState* scope = std::exchange(t_scope, nullptr);
    if (!scope->admitted) {
        Summary().Count(scope->address);
        Summary().FlushIfDue();
    }
    delete scope;
}

void NoteThisPeerAdmitted() {
    if (t_scope == nullptr || t_scope->admitted) {
        return;
    }
    t_scope->admitted = true;
    for (const HeldLine& line : t_scope->held) {
        Write(line);
    }
    t_scope->held.clear();
    if (t_scope->onAdmitted) {
        t_scope->onAdmitted();
    }
}

void LogAboutPeer(common::LogLevel level, std::string line) {
    HeldLine held{nullptr, level, std::move(line)};
    if (!Hold(held)) {
        Write(held);
    }
}

void AppendActivityAboutPeer(ActivityJournal& activity, std::string line) {
    HeldLine held{&activity, common::LogLevel::kInfo, std::move(line)};
    if (!Hold(held)) {
        Write(held);
    }
}

void CountNeverAdmittedPeer(const std::string& address) {
    Summary().Count(address);
    Summary().FlushIfDue();
}

void FlushNeverAdmittedSummary() {
    Summary().FlushIfDue();
}

}  // namespace velmor
