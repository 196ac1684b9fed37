#include <gtest/gtest.h>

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
};

// Every frame read back and painted as a viewer does; once the activity stops and the
// refine wave settles, the viewer shows the captured picture exactly.
TEST_P(FrameAssemblyWorkloadTest, ViewerEndsWithTheExactPicture) {
    const test::ScriptedWorkload workload = Workload();
    workload.start(desktop_);
    ASSERT_TRUE(Encode().sent);  // the keyframe
    ASSERT_GT(Settle(0, 120), 0);
    ASSERT_EQ(viewer_.DifferingPixels(desktop_.Pixels()), 0u);

    size_t framesSent = 0;
    for (int step = 0; step < workload.steps; ++step) {
        workload.step(desktop_, step);
        clock_.AdvanceMs(33);
        framesSent += Encode().sent ? 1 : 0;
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
