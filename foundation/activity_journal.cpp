#include "foundation/activity_journal.h"

#include <chrono>
#include <utility>

#include "base/logger.h"
#include "platform/clock.h"

namespace velmor {
namespace {

// The pane folds on the steady clock, as the log does: a step of the wall clock neither
// silences a kind of line nor lets a flood through.
common::LineFolding::Time FoldingNow() {
    return common::LineFolding::Time(std::chrono::nanoseconds(platform::SteadyNowNs()));
}

}  // namespace

void ActivityJournal::Append(std::string_view text) {
    common::Logger::GetCoreLogger()->info("[APP-LOG] {}", text);
    MutexLock lock(foldingMutex_);
    if (folding_.Admit(text, FoldingNow(),
                       [this](const common::LineFolding::Folded& folded) { PostFolded(folded); })) {
        PostLine(std::string(text));
    }
}

void ActivityJournal::AppendSecurity(std::string_view text) {
    common::Logger::Security(std::string("[APP-LOG] ").append(text));
    posts_.Post([line = std::string(text)](ActivityObserver& observer) {
        observer.OnActivityLine(line);
        observer.OnSecurityLine(line);
    });
}

void ActivityJournal::SayFolded() {
    MutexLock lock(foldingMutex_);
    folding_.SayDue(FoldingNow(),
                    [this](const common::LineFolding::Folded& folded) { PostFolded(folded); });
}

void ActivityJournal::PostLine(std::string line) const {
    posts_.Post(
        [line = std::move(line)](ActivityObserver& observer) { observer.OnActivityLine(line); });
}

void ActivityJournal::PostFolded(const common::LineFolding::Folded& folded) const {
    PostLine("[...] " + folded.Describe());
}

}  // namespace velmor
