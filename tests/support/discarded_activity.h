#pragma once

#include <string>

#include "foundation/activity_journal.h"

namespace velmor::test {

// An activity journal whose lines go nowhere: for long runs that check none of them,
// where keeping every line would grow for as long as they run.
class DiscardedActivity final : public ActivityObserver {
  public:
    ActivityJournal journal{*this};

    void OnActivityLine(const std::string&) override {}
    void OnSecurityLine(const std::string&) override {}
};

}  // namespace velmor::test
