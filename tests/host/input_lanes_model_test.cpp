// The viewers' input lanes against the model in input_lanes_model.h: random sequences
// from fixed seeds, and the sequences it found, each kept as it was shrunk.
#include "tests/host/input_lanes_model.h"

#include <gtest/gtest.h>

#include "tests/support/model_steps.h"

namespace velmor::test {
namespace {

TEST(InputLanesModelTest, EveryRuleHoldsInRandomSequences) {
    constexpr size_t kSteps = 150;
    int failures = 0;
    for (uint32_t seed = 1; seed <= 200 && failures < 3; ++seed) {
        const std::vector<LaneStep> steps = RandomLaneSteps(seed, kSteps);
        if (!InputLanesModel::Play(steps)) {
            continue;
        }
        ++failures;
        const std::vector<LaneStep> shrunk = ShrinkSteps(
            steps, [](const auto& tried) { return InputLanesModel::Play(tried).has_value(); });
        ADD_FAILURE() << "seed " << seed << ": " << InputLanesModel::Play(shrunk).value_or("");
    }
}

// The sequences the random runs found, shrunk: a flood of releases of codes no key has
// pushed a viewer's real release out of its lane, or a departed viewer's, and a key or
// button stayed down on the desktop.
TEST(InputLanesModelTest, EveryRuleHoldsInTheSequencesFound) {
    constexpr uint8_t kA = 0, kD = 2;
    constexpr uint8_t kPressA = 1, kLetGoOfA = 2, kPressLeft = 7, kAll = 255;
    constexpr uint8_t kReleasesOfNoKey = 2 * 4 + 3;
    const struct {
        const char* name;
        std::vector<LaneStep> steps;
    } rows[] = {
        {"a release behind a flood of releases of no key",
         {{LaneStep::Kind::kInput, kA, kPressA},
          {LaneStep::Kind::kConsume, kA, kAll},
          {LaneStep::Kind::kInput, kA, kLetGoOfA},
          {LaneStep::Kind::kFlood, kA, kReleasesOfNoKey},
          {LaneStep::Kind::kConsume, kA, kAll}}},
        {"a departed viewer's release behind the flood of the next on its socket",
         {{LaneStep::Kind::kInput, kD, kPressLeft},
          {LaneStep::Kind::kConsume, kD, kAll},
          {LaneStep::Kind::kLeave, kD},
          {LaneStep::Kind::kFlood, kD, kReleasesOfNoKey},
          {LaneStep::Kind::kConsume, kD, kAll}}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(InputLanesModel::Play(row.steps), std::nullopt) << row.name;
    }
}

}  // namespace
}  // namespace velmor::test
