#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "capture/host_capture_session.h"
#include "host/broadcast_engine.h"
#include "protocol/tile_frame_format.h"
#include "tests/net/remote_session_fixture.h"
#include "tests/support/test_requirements.h"
#include "tests/support/x11_test_client.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using namespace test;

constexpr int kSessions = 40;

// The host's ledger of one tile: its two planes as the host books them, the encoder's
// marks, and whether the encoder's reference (what it believes the viewer shows) is the
// screen there. Read under the encoder's lock while the session runs.
std::string HostLedger(HostCaptureSession& capture, int column, int row, const Pixels& screen) {
    const uint64_t deposits = capture.Intake().DepositCount();  // takes slotMutex_ itself
    const auto lock = capture.LockFrame();
    const size_t index = capture.Geometry().TileIndex(uint32_t(column), uint32_t(row));
    const auto at = [index](const auto& perTile) -> int64_t {
        return index < perTile.size() ? int64_t(perTile[index]) : -1;
    };
    const PlaneOwnershipLedger& ledger = capture.Ownership();
    if (index >= ledger.LoanGenerations().size()) {
        return "    host: no ledger for the tile\n";
    }
    const TilePlaneState state = ledger.TileState(index);
    int referenceDiffers = 0;
    const size_t rowBytes = size_t(kScreenWidth) * 4;
    for (int y = row * kTileSize; y < std::min((row + 1) * kTileSize, kScreenHeight); ++y) {
        for (int x = column * kTileSize; x < std::min((column + 1) * kTileSize, kScreenWidth);
             ++x) {
            const size_t offset = size_t(y) * rowBytes + size_t(x) * 4;
            if (offset + 3 <= capture.Reference().Picture().size() &&
                std::memcmp(&capture.Reference().Picture()[offset], &screen[offset], 3) != 0) {
                ++referenceDiffers;
            }
        }
    }
    std::ostringstream text;
    text << "    host: exact gen " << state.exactGeneration << " seq " << state.exactSequence
         << ", video gen " << state.videoGeneration << " seq " << state.videoSequence << ", owner "
         << (state.exactIsNewest ? "exact" : "video") << ", lent at "
         << ledger.LoanGeneration(index) << ", degraded " << at(capture.Refine().Marks())
         << ", suspect " << capture.ChangeDetection().IsSuspect(int64_t(index)) << ", valid "
         << at(capture.Reference().ValidTiles()) << ", pixels gen "
         << at(capture.Reference().PixelGenerations()) << ", reference differs from "
         << "the screen in " << referenceDiffers << " pixels; capture gen "
         << capture.Intake().Generation() << ", bypass " << int(capture.TileVideoBypass())
         << ", keyframe owed " << int(capture.TileKeyframes().Owed()) << ", refine backlog "
         << capture.Refine().Pending() << ", deposits " << deposits << "\n";
    return text.str();
}

// Where the two pictures differ, tile by tile, in the tiles the host encodes: which
// tiles, how many pixels in each, the first differing pixel in both pictures and the
// host's ledger of the tile.
std::string TileDump(HostCaptureSession& capture, const Pixels& expected, const Pixels& shown) {
    if (expected.size() != shown.size()) {
        return "picture sizes differ: " + std::to_string(shown.size()) + " bytes shown, " +
               std::to_string(expected.size()) + " expected";
    }
    std::ostringstream dump;
    int differingTiles = 0;
    for (int ty = 0; ty < kScreenHeight; ty += kTileSize) {
        for (int tx = 0; tx < kScreenWidth; tx += kTileSize) {
            int differing = 0;
            std::string first;
            for (int y = ty; y < std::min(ty + kTileSize, kScreenHeight); ++y) {
                for (int x = tx; x < std::min(tx + kTileSize, kScreenWidth); ++x) {
                    const size_t at = (size_t(y) * kScreenWidth + x) * 4;
                    if (std::memcmp(&expected[at], &shown[at], 4) == 0) {
                        continue;
                    }
                    if (differing++ == 0) {
                        char text[96];
                        std::snprintf(text, sizeof(text),
                                      " first at (%d,%d): shown %02x%02x%02x, screen %02x%02x%02x",
                                      x, y, shown[at + 2], shown[at + 1], shown[at],
                                      expected[at + 2], expected[at + 1], expected[at]);
                        first = text;
                    }
                }
            }
            if (differing > 0) {
                ++differingTiles;
                dump << "  tile (" << tx / kTileSize << "," << ty / kTileSize << "): " << differing
                     << " pixels" << first << "\n"
                     << HostLedger(capture, tx / kTileSize, ty / kTileSize, expected);
            }
        }
    }
    return std::to_string(differingTiles) + " tiles differ:\n" + dump.str();
}

// A screen that changes between sessions and during them: each step paints a few
// blocks in colours no earlier step used, so a stale tile anywhere shows.
class ChangingScreen {
  public:
    void Step(int step, int blocks) {
        for (int i = 0; i < blocks; ++i) {
            const uint32_t n = static_cast<uint32_t>(step * 7 + i) * 2654435761u;
            const int x = static_cast<int>(n % (kScreenWidth - 40));
            const int y = static_cast<int>((n >> 12) % (kScreenHeight - 24));
            const int width = 8 + static_cast<int>((n >> 20) % 40);
            const int height = 6 + static_cast<int>((n >> 8) % 24);
            painter_.FillRoot({x, y, std::min(x + width, kScreenWidth - 1),
                               std::min(y + height, kScreenHeight - 1)},
                              (n ^ (n >> 7)) & 0xFFFFFF);
        }
    }
    bool Ready() const { return painter_.Connected(); }

  private:
    X11TestClient painter_;
};

class SessionSoakTest : public RemoteSessionTest {
  protected:
    // Waits until the viewer's picture is the host's screen; on failure says where
    // they differ, tile by tile.
    void ExpectSettledPicture(int session, const char* when) {
        const Pixels expected = screen_->Read();
        Pixels shown;
        const bool settled = PumpUntil([&] {
            std::lock_guard lock(canvas_->mutex);
            shown = canvas_->pixels;
            return DifferingPixels(shown, expected) == 0;
        });
        EXPECT_TRUE(settled) << "session " << session << ", " << when << ": "
                             << TileDump(hostService_.engine.Capture(), expected, shown);
    }
};

// One host serves many sessions one after another while its screen keeps changing,
// also while no viewer is connected and its capture is stopped. Every session must
// settle on exactly the host's screen: a picture cached from an earlier session, a
// change made while nobody watched, or one painted during the session must never be
// lost. Forty sessions meet every mix of changes before and during a session twice.
TEST_F(SessionSoakTest, FortySessionsInARowEachSettleOnTheExactPicture) {
    test::NetworkNamespace machine;
    VELMOR_SKIP_UNLESS(machine.Ready(), "a private network namespace needs root and iproute2");
    ASSERT_NO_FATAL_FAILURE(ServeFrom(machine, false));
    ChangingScreen screen;
    ASSERT_TRUE(screen.Ready());

    int step = 0;
    for (int session = 0; session < kSessions; ++session) {
        // Changed while no viewer is connected.
        screen.Step(++step, 1 + session % 5);
        if (session == kSessions / 2) {
            // A long rest with no viewer, as between a user's sessions.
            std::this_thread::sleep_for(25s);
            screen.Step(++step, 3);
        }
        auto viewer = Dial(machine, "127.0.0.1");
        ASSERT_TRUE(viewer) << "session " << session << " was not admitted";
        ExpectSettledPicture(session, "at its start");
        // Motion during the session.
        for (int frame = 0; frame < session % 4; ++frame) {
            screen.Step(++step, 2);
        }
        ExpectSettledPicture(session, "after motion");
        ASSERT_NO_FATAL_FAILURE(HangUp(std::move(viewer)));
        if (HasFailure()) {
            break;  // one dump is enough to go on
        }
    }
}

}  // namespace
}  // namespace velmor
