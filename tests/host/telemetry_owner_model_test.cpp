// Whose acknowledgements pace the host among its guests, against the model in
// telemetry_owner_model.h: random sequences from fixed seeds, and the sequences it found,
// each kept as it was shrunk.
#include "tests/host/telemetry_owner_model.h"

#include <gtest/gtest.h>

#include "tests/support/model_steps.h"

namespace velmor::test {
namespace {

TEST(TelemetryOwnerModelTest, EveryRuleHoldsInRandomSequences) {
    constexpr size_t kSteps = 150;
    int failures = 0;
    for (uint32_t seed = 1; seed <= 200 && failures < 3; ++seed) {
        const std::vector<TelemetryStep> steps = RandomTelemetrySteps(seed, kSteps);
        if (!TelemetryOwnerModel::Play(steps)) {
            continue;
        }
        ++failures;
        const std::vector<TelemetryStep> shrunk = ShrinkSteps(
            steps, [](const auto& tried) { return TelemetryOwnerModel::Play(tried).has_value(); });
        ADD_FAILURE() << "seed " << seed << ": " << TelemetryOwnerModel::Play(shrunk).value_or("");
    }
}

// The frames that go to no viewer but `viewer`: every other sender misses them.
constexpr uint8_t OnlyTo(uint8_t viewer) {
    return static_cast<uint8_t>(0x0F & ~(1u << viewer));
}

// The sequences the random runs found, shrunk: a new owner's frames written off because
// the viewer before it had been silent two seconds, and an owner silent so long that its
// frames were written off keeping the telemetry from a viewer that keeps up.
TEST(TelemetryOwnerModelTest, EveryRuleHoldsInTheSequencesFound) {
    using Kind = TelemetryStep::Kind;
    constexpr uint8_t kA = 0, kB = 1, kC = 2, kD = 3;
    constexpr uint8_t kToAll = 0, kOneFrame = 0;
    const struct {
        const char* name;
        std::vector<TelemetryStep> steps;
    } rows[] = {
        {"the new owner's frames written off for the silence of the one before",
         {{Kind::kJoin, kD},
          {Kind::kFrame, 0, OnlyTo(kD)},
          {Kind::kClock, 0, 133},
          {Kind::kJoin, kC},
          {Kind::kFrame, 0, kToAll},
          {Kind::kAck, kC, kOneFrame},
          {Kind::kFrame, 0, OnlyTo(kC)},
          {Kind::kClock, 0, 162},
          {Kind::kFrame, 0, OnlyTo(kC)}}},
        {"an owner silent until its frames were written off",
         {{Kind::kJoin, kB},
          {Kind::kJoin, kA},
          {Kind::kFrame, 0, kToAll},
          {Kind::kClock, 0, 250},
          {Kind::kFrame, 0, OnlyTo(kB)},
          {Kind::kAck, kA, kOneFrame}}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(TelemetryOwnerModel::Play(row.steps), std::nullopt) << row.name;
    }
}

}  // namespace
}  // namespace velmor::test
