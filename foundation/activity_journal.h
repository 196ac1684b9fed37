#pragma once

#include <string>
#include <string_view>

#include "base/line_folding.h"
#include "base/thread_annotations.h"
#include "foundation/observer_posts.h"

namespace velmor {

// Hears the activity journal's lines, on the main queue, as UTF-8. Security lines
// (refusals after a judged secret, the access code replaced, guessing under way) come
// to both: the second keeps them where a flood of other lines cannot push them out.
class ActivityObserver {
  public:
    virtual void OnActivityLine(const std::string& line) = 0;
    virtual void OnSecurityLine(const std::string& line) = 0;

  protected:
    ~ActivityObserver() = default;
};

// The user-facing activity journal. The application owns one and hands it by
// reference to what writes (the host and viewer services, the calls side, the network
// parts); a test builds its own around a recording observer. Every line is written as
// "[APP-LOG] <line>" to the diagnostic log and posted to the observer, never waiting
// for the interface. Lines a peer can cause by the thousand are folded as in the log
// (common::LineFolding): past a burst, lines of one kind are counted, and the count
// goes to the observer as one line once the kind may write again.
class ActivityJournal {
  public:
    explicit ActivityJournal(ActivityObserver& observer) : posts_(observer) {}
    ActivityJournal(const ActivityJournal&) = delete;
    ActivityJournal& operator=(const ActivityJournal&) = delete;

    void Append(std::string_view text) EXCLUDES(foldingMutex_);
    // A security line: never folded, and given to OnSecurityLine as well.
    void AppendSecurity(std::string_view text);
    // Says the counts of folded lines whose kinds may write again, so a flood that
    // stopped still gets its count said. The application calls it on its tick.
    void SayFolded() EXCLUDES(foldingMutex_);

  private:
    void PostLine(std::string line) const;
    void PostFolded(const common::LineFolding::Folded& folded) const;

    ObserverPosts<ActivityObserver> posts_;
    Mutex foldingMutex_;
    common::LineFolding folding_ GUARDED_BY(foldingMutex_);
};

}  // namespace velmor
