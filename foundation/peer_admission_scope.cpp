#include "foundation/peer_admission_scope.h"

#include <utility>
#include <vector>

#include "foundation/activity_log.h"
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
    bool activity = false;
    common::LogLevel level = common::LogLevel::kInfo;
    std::string text;
};

struct ScopeState {
    NeverAdmittedSummary& summary;
    std::string address;
    std::function<void()> onAdmitted;
    bool admitted = false;
    std::vector<HeldLine> held;
};

// Per thread because a connection's thread serves one peer: the log calls deep in its
// handshake and opening exchange find that peer's scope here.
thread_local ScopeState* t_scope = nullptr;

void Write(const HeldLine& line) {
    if (line.activity) {
        AppendLog(line.text);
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

void NeverAdmittedSummary::Count(const std::string& address) {
    {
        std::lock_guard lock(mutex_);
        ++count_;
        if (addresses_.size() < kMaxNamedAddresses) {
            addresses_.insert(address);
        } else if (!addresses_.contains(address)) {
            unnamed_.insert(address);
        }
    }
    FlushIfDue();
}

void NeverAdmittedSummary::FlushIfDue() {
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

PeerAdmissionScope::PeerAdmissionScope(NeverAdmittedSummary& summary, std::string address,
                                       std::function<void()> onAdmitted) {
    t_scope = new ScopeState{summary, std::move(address), std::move(onAdmitted), false, {}};
}

PeerAdmissionScope::~PeerAdmissionScope() {
    ScopeState* scope = std::exchange(t_scope, nullptr);
    if (!scope->admitted) {
        scope->summary.Count(scope->address);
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
    HeldLine held{false, level, std::move(line)};
    if (!Hold(held)) {
        Write(held);
    }
}

void AppendActivityAboutPeer(std::string line) {
    HeldLine held{true, common::LogLevel::kInfo, std::move(line)};
    if (!Hold(held)) {
        Write(held);
    }
}

}  // namespace velmor
