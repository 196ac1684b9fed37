#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "capture/tile_coding_lanes.h"
#include "tests/capture/capture_session_fixture.h"
#include "tests/capture/scripted_workloads.h"
#include "tests/support/temp_dir.h"

namespace velmor {
namespace {

TEST(TileCodingLanesTest, EveryItemOfEveryBatchRunsOnceOnSomeLane) {
    for (const unsigned lanes : {1u, 3u}) {
        TileCodingLanes pool(lanes);
        ASSERT_EQ(pool.Count(), lanes);
        for (const size_t items : {size_t{0}, size_t{1}, size_t{8}, size_t{9}, size_t{2040}}) {
            SCOPED_TRACE(std::to_string(lanes) + " lanes, " + std::to_string(items) + " items");
            std::vector<std::atomic<int>> runs(items);
            std::atomic<bool> laneInRange{true};
            pool.Run(items, [&](size_t item, unsigned lane) {
                runs[item].fetch_add(1);
                if (lane >= lanes) {
                    laneInRange = false;
                }
            });
            for (size_t item = 0; item < items; ++item) {
                ASSERT_EQ(runs[item].load(), 1) << "item " << item;
            }
            EXPECT_TRUE(laneInRange.load());
        }
    }
}

// Two capture sessions on one clock, fed the same pictures: one codes every tile on the
// encode thread, the other reads and codes large changes on three lanes.
class TileCodingLanesSessionTest : public test::CaptureSessionFixture {
  protected:
    // 21 x 13 tiles, the last column 16 pixels wide and the last row 24 pixels high.
    static constexpr int kWidth = 656;
    static constexpr int kHeight = 408;

    TileCodingLanesSessionTest() : CaptureSessionFixture({0, 0, kWidth, kHeight}) {}

    void SetUp() override {
        CaptureSessionFixture::SetUp();
        Session().SetTileCodingLanes(1);
        // Both sessions follow the one stream state, as the host's would.
        laned_ = std::make_unique<HostCaptureSession>(stream_, privacy_, [screen = screen_] {
            return std::make_unique<platform::MemoryScreenSource>(screen);
        });
        laned_->Initialize();
        laned_->RunWithoutThreads();
        laned_->SetTileCodingLanes(3);
        sessions_[0] = &Session();
        sessions_[1] = laned_.get();
    }
    void TearDown() override {
        laned_.reset();
        CaptureSessionFixture::TearDown();
    }

    // Shows the desktop to both sessions and encodes what is ready; both must send the
    // same frame. True when they sent one.
    bool EncodeBoth(const test::ScriptedDesktop& desktop, const std::string& what) {
        const platform::ScreenFrame frame = desktop.Frame();
        struct Sent {
            bool sent = false;
            FrameHeader header;
            std::vector<uint8_t> payload;
        } sent[2];
        for (size_t n = 0; n < 2; ++n) {
            sessions_[n]->DepositFrame(frame.Data(), static_cast<uint64_t>(frame.stride), kWidth,
                                       kHeight, frame.captureTimeUs, &frame);
            sent[n].sent = sessions_[n]->EncodeLatestReadyFrame(sent[n].header, sent[n].payload);
        }
        SCOPED_TRACE(what);
        EXPECT_EQ(sent[0].sent, sent[1].sent);
        EXPECT_EQ(sent[0].header.recordCount, sent[1].header.recordCount);
        EXPECT_EQ(sent[0].header.rawSize, sent[1].header.rawSize);
        EXPECT_EQ(sent[0].header.keyframe, sent[1].header.keyframe);
        EXPECT_EQ(sent[0].header.generation, sent[1].header.generation);
        EXPECT_TRUE(sent[0].payload == sent[1].payload) << "the payloads differ";
        EXPECT_TRUE(sessions_[0]->Reference().Picture() == sessions_[1]->Reference().Picture())
            << "the references differ";
        EXPECT_EQ(sessions_[0]->Refine().Pending(), sessions_[1]->Refine().Pending());
        return sent[0].sent;
    }

    test::ScopedEnv noDisplay_{"DISPLAY", nullptr};
    std::unique_ptr<HostCaptureSession> laned_;
    HostCaptureSession* sessions_[2] = {};
};

// Every scripted workload, with its settling, and frame budgets from small to large
// (the lossy profile's and the LAN's): the lanes change nothing the viewer receives.
TEST_F(TileCodingLanesSessionTest, LanesSendTheFramesTheEncodeThreadSendsAlone) {
    for (const int32_t profile : {3, 0}) {
        for (const test::ScriptedWorkload& workload : test::ScriptedWorkloads()) {
            const std::string name =
                std::string(workload.name) + ", profile " + std::to_string(profile);
            SCOPED_TRACE(name);
            stream_.profile = profile;
            test::ScriptedDesktop desktop(kWidth, kHeight, 0);
            workload.start(desktop);
            for (int step = 0; step < workload.steps; ++step) {
                clock_.AdvanceMs(33);
                workload.step(desktop, step);
                EncodeBoth(desktop, "step " + std::to_string(step));
            }
            for (int frame = 0; frame < 40; ++frame) {
                clock_.AdvanceMs(50);
                if (!EncodeBoth(desktop, "settling frame " + std::to_string(frame)) &&
                    sessions_[0]->Refine().Pending() == 0) {
                    break;
                }
            }
            if (HasFailure()) {
                return;
            }
        }
    }
}

}  // namespace
}  // namespace velmor
