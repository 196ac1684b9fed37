// What a meeting's guests that fell behind are sent again, against the model in
// tile_repair_model.h: random sequences from fixed seeds, and the sequences it found, each
// kept as it was shrunk.
#include "tests/viewer/tile_repair_model.h"

#include <gtest/gtest.h>

#include "tests/support/model_steps.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_requirements.h"

namespace velmor::test {
namespace {

class TileRepairModelTest : public ::testing::Test {
  protected:
    // The pointer is not read from a display: frames carry no cursor record.
    ScopedEnv noDisplay_{"DISPLAY", nullptr};
};

TEST_F(TileRepairModelTest, EveryRuleHoldsInRandomSequences) {
    VELMOR_SKIP_UNLESS(TileRepairModel().HasVideoEncoder(), "no video encoder");
    constexpr size_t kSteps = 60;
    int failures = 0;
    bool lent = false;
    for (uint32_t seed = 1; seed <= 100 && failures < 3; ++seed) {
        const std::vector<TileRepairStep> steps = RandomTileRepairSteps(seed, kSteps);
        TileRepairModel model;
        const std::optional<std::string> broken = model.PlayFromStart(steps);
        lent = lent || model.VideoPlaneLent();
        if (!broken) {
            continue;
        }
        ++failures;
        const std::vector<TileRepairStep> shrunk = ShrinkSteps(
            steps, [](const auto& tried) { return TileRepairModel::Play(tried).has_value(); });
        ADD_FAILURE() << "seed " << seed << ": " << TileRepairModel::Play(shrunk).value_or("");
    }
    EXPECT_TRUE(lent) << "no sequence lent a tile to the video plane";
}

// The sequences the random runs found, shrunk. In each a guest asks for the whole picture
// after a frame reached it short: within a second of the request it made on catching up,
// or within 75 ms of the host's last repair of every tile, whose refinement was the frame
// it lost, or while another guest's catch-up brings a keyframe that repairs only what
// came after the frame that guest named. On a still screen nothing asks again, so the
// request must reach the host, be served, and the other guest's keyframe must not open
// the waiting guest's gate.
TEST_F(TileRepairModelTest, EveryRuleHoldsInTheSequencesFound) {
    VELMOR_SKIP_UNLESS(TileRepairModel().HasVideoEncoder(), "no video encoder");
    using Kind = TileRepairStep::Kind;
    constexpr uint8_t kA = 0, kB = 1, kC = 2;
    // Text at 58,111 44x16, at 58,37 68x56, and at 174,0 164x136.
    constexpr uint8_t kSmallText = 58, kTextBlock = 74, kWideText = 198;
    const struct {
        const char* name;
        std::vector<TileRepairStep> steps;
    } rows[] = {
        {"the whole picture asked for within a second of the catch-up's request",
         {{Kind::kFallBehind, kA},
          {Kind::kPaint, 0, kSmallText},
          {Kind::kDamage, kA},
          {Kind::kCatchUp, kA},
          {Kind::kQuiet}}},
        {"the whole picture asked for again 50 ms after it went out",
         {{Kind::kPaint, 0, kTextBlock},
          {Kind::kDamage, kC},
          {Kind::kTurn},
          {Kind::kDamage, kA},
          {Kind::kQuiet}}},
        {"another guest's keyframe while a guest waits for the whole picture",
         {{Kind::kFallBehind, kA},
          {Kind::kCatchUp, kA},
          {Kind::kQuiet},
          {Kind::kDamage, kA},
          {Kind::kPaint, 0, kWideText},
          {Kind::kTurn},
          {Kind::kFallBehind, kB},
          {Kind::kCatchUp, kB},
          {Kind::kQuiet}}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(TileRepairModel::Play(row.steps), std::nullopt) << row.name;
    }
}

}  // namespace
}  // namespace velmor::test
