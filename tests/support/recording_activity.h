#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/activity_journal.h"

namespace velmor::test {

// An activity journal for a test and the lines it said, in order. The lines arrive on
// the pumped main queue (the test's thread); hand `journal` to what the test builds.
class RecordingActivity final : public ActivityObserver {
  public:
    std::vector<std::string> lines;
    std::vector<std::string> securityLines;
    ActivityJournal journal{*this};

    bool Has(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    void OnActivityLine(const std::string& line) override { lines.push_back(line); }
    void OnSecurityLine(const std::string& line) override { securityLines.push_back(line); }
};

}  // namespace velmor::test
