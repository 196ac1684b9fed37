#pragma once

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "tests/capture/capture_session_fixture.h"
#include "tests/capture/scripted_desktop.h"
#include "tests/capture/viewer_frame_painter.h"
#include "tests/support/temp_dir.h"

namespace velmor::test {

struct Encoded {
    bool sent = false;
    FrameHeader header;
    std::vector<uint8_t> payload;
};

// A capture session fed scripted pictures, every frame it sends painted on a viewer.
// The pointer is not readable here (no display), so frames carry no cursor record.
class FrameAssemblyFixture : public CaptureSessionFixture {
  protected:
    FrameAssemblyFixture(int width, int height, uint32_t background)
        : CaptureSessionFixture({0, 0, width, height}),
          desktop_(width, height, background),
          viewer_(uint32_t(width), uint32_t(height)) {}

    Encoded Encode() {
        Show(desktop_.Frame());
        return EncodeReady();
    }
    // Whatever picture is ready, with nothing new captured.
    Encoded EncodeReady() {
        Encoded e;
        e.header.magic = 0;  // proves whether the call wrote a header
        e.sent = Session().EncodeLatestReadyFrame(e.header, e.payload);
        if (e.sent) {
            EXPECT_TRUE(viewer_.Apply(e.header, e.payload));
        }
        return e;
    }

    // Frames 50 ms apart until every tile but `owed` is exact and a frame has nothing to
    // send.
    int Settle(int32_t owed = 0, int maxFrames = 60) {
        for (int frames = 1; frames <= maxFrames; ++frames) {
            clock_.AdvanceMs(50);
            if (!Encode().sent && Session().Refine().Pending() == owed) {
                return frames;
            }
        }
        ADD_FAILURE() << "the picture did not settle";
        return -1;
    }

    size_t TileIndex(int column, int row) const {
        return Session().Geometry().TileIndex(uint32_t(column), uint32_t(row));
    }
    HostCaptureSession& Session() const { return *session_; }

    // The tiles owe the viewer an exact copy again, marked long enough ago for the wave.
    void Degrade(const std::vector<size_t>& tiles) {
        HostCaptureSession& s = Session();
        const auto lock = s.LockFrame();
        for (const size_t tile : tiles) {
            s.Refine().Mark(static_cast<uint32_t>(tile), true, 0);
        }
    }
    void DegradeEveryTile() {
        std::vector<size_t> all(Session().Refine().Tiles());
        std::iota(all.begin(), all.end(), size_t{0});
        Degrade(all);
    }

    // The tiles the last frame's pixel records covered, in order.
    std::vector<std::pair<int, int>> RecordTiles() const {
        std::vector<std::pair<int, int>> tiles;
        for (const AppliedRecord& record : viewer_.LastRecords()) {
            if (ClassOfTileMode(record.head.mode) != TileModeClass::Context) {
                tiles.emplace_back(record.head.x / 32, record.head.y / 32);
            }
        }
        return tiles;
    }

    ScopedEnv noDisplay_{"DISPLAY", nullptr};
    ScriptedDesktop desktop_;
    ViewerFramePainter viewer_;
};

}  // namespace velmor::test
