#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/capture/frame_assembly_fixture.h"
#include "tests/capture/scripted_workloads.h"

namespace velmor {
namespace {

// 21 x 13 tiles, the last column 16 pixels wide and the last row 24 pixels high.
constexpr int kWidth = 656;
constexpr int kHeight = 408;

class FrameAssemblyWorkloadTest : public test::FrameAssemblyFixture,
                                  public ::testing::WithParamInterface<int> {
  protected:
    FrameAssemblyWorkloadTest() : FrameAssemblyFixture(kWidth, kHeight, 0) {}
    test::ScriptedWorkload Workload() const {
        return test::ScriptedWorkloads()[size_t(GetParam())];
    }
    // Tiles without a degraded mark whose viewer pixels differ from the host's reference.
    size_t DifferingExactTiles() {
        const HostCaptureSession& s = Session();
        const std::vector<uint8_t>& shown = viewer_.Picture().pixels;
        size_t differing = 0;
        for (uint32_t index = 0; index < s.Refine().Tiles(); ++index) {
            if (s.Refine().IsDegraded(index)) {
                continue;
            }
            const int x0 = int(index % s.Geometry().tileColumns) * 32;
            const int y0 = int(index / s.Geometry().tileColumns) * 32;
            bool same = true;
            for (int y = y0; y < std::min(kHeight, y0 + 32) && same; ++y) {
                for (int x = x0; x < std::min(kWidth, x0 + 32) && same; ++x) {
                    const size_t at = (size_t(y) * kWidth + x) * 4;
                    same = std::memcmp(&shown[at], &s.Reference().Picture()[at], 3) == 0;
                }
            }
            differing += same ? 0 : 1;
        }
        return differing;
    }
};

// Every frame read back and painted as a viewer does; once the activity stops and the
// refine wave settles, the viewer shows the captured picture exactly.
TEST_P(FrameAssemblyWorkloadTest, ViewerEndsWithTheExactPicture) {
    const test::ScriptedWorkload workload = Workload();
    workload.start(desktop_);
    ASSERT_TRUE(Encode().sent);  // the keyframe
    ASSERT_GT(Settle(0, 120), 0);
    ASSERT_EQ(viewer_.DifferingPixels(desktop_.Pixels()), 0u);

    // After every frame the viewer shows the host's reference in every tile the host does
    // not owe a refinement: those tiles are never sent again while the screen is still.
    size_t framesSent = 0;
    for (int step = 0; step < workload.steps; ++step) {
        SCOPED_TRACE(step);
        workload.step(desktop_, step);
        clock_.AdvanceMs(33);
        framesSent += Encode().sent ? 1 : 0;
        const auto lock = Session().LockFrame();
        ASSERT_EQ(DifferingExactTiles(), 0u);
    }
    ASSERT_GT(Settle(0, 120), 0);
    EXPECT_EQ(viewer_.DifferingPixels(desktop_.Pixels()), 0u);
    if (std::string_view(workload.name) == "static screen") {
        EXPECT_EQ(framesSent, 0u);  // nothing changed, nothing sent
    } else {
        EXPECT_GT(framesSent, 0u);
    }
    EXPECT_FALSE(log_.WaitFor("[PAYLOAD]", std::chrono::milliseconds(0)));
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, FrameAssemblyWorkloadTest, ::testing::Range(0, int(test::ScriptedWorkloads().size())),
    [](const ::testing::TestParamInfo<int>& info) {
        std::string name = test::ScriptedWorkloads()[size_t(info.param)].name;
        std::replace_if(
            name.begin(), name.end(),
            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

}  // namespace
}  // namespace velmor
