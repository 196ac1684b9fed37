// Who is in a host's meeting, against the model in meeting_membership_model.h: random
// sequences from fixed seeds, and the sequences it found, each kept as it was shrunk.
#include "tests/host/meeting_membership_model.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/model_steps.h"
#include "tests/support/temp_home.h"

namespace velmor::test {
namespace {

using MeetingKind = MeetingStep::Kind;

// The rule a broken sequence broke: the word before the first colon after the steps.
std::string RuleOf(const std::string& broken) {
    const size_t steps = broken.find(": ");
    const size_t rule = broken.find(':', steps + 2);
    return broken.substr(steps + 2, rule - steps - 2);
}

class MeetingMembershipModelTest : public ::testing::Test {
  protected:
    TempHome home_;
};

// Each rule a run breaks is reported once, by the first seed that broke it, shrunk to a
// sequence that still breaks that rule.
TEST_F(MeetingMembershipModelTest, EveryRuleHoldsInRandomSequences) {
    constexpr size_t kSteps = 60;
    std::set<std::string> broken;
    for (uint32_t seed = 1; seed <= 120 && broken.size() < 6; ++seed) {
        const std::vector<MeetingStep> steps = RandomMeetingSteps(seed, kSteps);
        const auto found = MeetingMembershipModel::Play(steps);
        if (!found || !broken.insert(RuleOf(*found)).second) {
            continue;
        }
        const std::string rule = RuleOf(*found);
        const std::vector<MeetingStep> shrunk = ShrinkSteps(steps, [&](const auto& tried) {
            const auto again = MeetingMembershipModel::Play(tried);
            return again && RuleOf(*again) == rule;
        });
        ADD_FAILURE() << "seed " << seed << ": "
                      << MeetingMembershipModel::Play(shrunk).value_or("");
    }
}

constexpr uint8_t kGuestA = 0, kGuestC = 1, kGuestD = 2, kGuestE = 3;
constexpr uint8_t kClaim = 1;

// Rows 3 and 4 as people met them, and the sequences the random runs found on the code
// before meetings were numbered, shrunk.
TEST_F(MeetingMembershipModelTest, EveryRuleHoldsInTheSequencesFound) {
    const struct {
        const char* name;
        std::vector<MeetingStep> steps;
    } rows[] = {
        {"a guest re-dials a meeting its host ended, and chats",
         {{MeetingKind::kStartMeeting},
          {MeetingKind::kDial, kGuestA},
          {MeetingKind::kLeave, kGuestA},
          {MeetingKind::kEndMeeting},
          {MeetingKind::kDial, kGuestA},
          {MeetingKind::kChat, kGuestA}}},
        {"the host starts a new meeting and presents while guests that re-dialled wait",
         {{MeetingKind::kStartMeeting},
          {MeetingKind::kDial, kGuestA},
          {MeetingKind::kLeave, kGuestA},
          {MeetingKind::kEndMeeting},
          {MeetingKind::kDial, kGuestA},
          {MeetingKind::kDial, kGuestC},
          {MeetingKind::kStartMeeting},
          {MeetingKind::kPresent}}},
        {"a guest dials a host that never hosted a meeting", {{MeetingKind::kDial, kGuestE}}},
        {"a guest of an ended meeting chats before it closes",
         {{MeetingKind::kStartMeeting},
          {MeetingKind::kDial, kGuestD},
          {MeetingKind::kEndMeeting},
          {MeetingKind::kChat, kGuestD}}},
        {"a guest of an ended meeting is in the next one before it closes",
         {{MeetingKind::kStartMeeting},
          {MeetingKind::kDial, kGuestC},
          {MeetingKind::kEndMeeting},
          {MeetingKind::kStartMeeting}}},
        {"a guest presenting as the meeting ends keeps the presenter slot",
         {{MeetingKind::kStartMeeting},
          {MeetingKind::kDial, kGuestE},
          {MeetingKind::kPresent},
          {MeetingKind::kPresent},
          {MeetingKind::kGuestPresents, kGuestE, kClaim},
          {MeetingKind::kEndMeeting}}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(MeetingMembershipModel::Play(row.steps), std::nullopt) << row.name;
    }
}

}  // namespace
}  // namespace velmor::test
