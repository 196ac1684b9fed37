/*
 * Tests the meeting room in three layers. ComputeMeetingRoomLayout's geometry is checked with
 * exact numbers. Drawing tests fill a call state with participants whose pictures carry their id
 * as a pattern (DrawParticipantPattern) and render a MeetingRoomView into an image. They then read
 * the id back from each tile's picture box (ReadParticipantPattern), with the boxes computed from
 * the same layout function, so a tile drawn in the wrong place or with the wrong picture fails.
 * Button tests send mouse events to the view and record which MeetingRoomDelegate method each one
 * reaches.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>

#include "app/meeting/meeting_room_view.h"
#include "app/ui/palette.h"
#include "app/ui/text_drawing.h"
#include "media/call_service.h"
#include "media/call_state.h"
#include "platform/memory/camera_source_memory.h"
#include "platform/memory/participant_pattern.h"
#include "protocol/call_magics.h"
#include "tests/dashboard/sized_paint_device.h"
#include "tests/support/wait_until.h"
#include "tests/ui/ui_test_support.h"

namespace velmor::app {
namespace {

using ui::Rect;

// ---- Layout -------------------------------------------------------------------------

TEST(MeetingRoomLayout, ChatRailOnlyAboveTheNarrowestWidth) {
    // 544 points is the widest view without a chat rail. Its lone tile still keeps the 8-point
    // right margin.
    const auto narrow = ComputeMeetingRoomLayout({0, 0, 544, 600}, true, false, 1);
    EXPECT_TRUE(narrow.chatRail.Empty());
    EXPECT_TRUE(narrow.chatEdit.Empty());
    ASSERT_EQ(narrow.tiles.size(), 1u);
    EXPECT_LE(narrow.tiles[0].right, 544 - 8);

    // One point wider and the rail appears: it is 248 points wide, flush with the right edge.
    const auto wide = ComputeMeetingRoomLayout({0, 0, 545, 600}, true, false, 1);
    ASSERT_FALSE(wide.chatRail.Empty());
    EXPECT_DOUBLE_EQ(wide.chatRail.left, 545 - 248);
    EXPECT_DOUBLE_EQ(wide.chatEdit.bottom, 600 - 52 - 10);
    ASSERT_EQ(wide.tiles.size(), 1u);
    // The stage ends 256 points from the right; one tile is centred in it.
    EXPECT_NEAR((wide.tiles[0].left + wide.tiles[0].right) / 2, (8 + (545 - 256)) / 2.0, 1e-9);
}

TEST(MeetingRoomLayout, GridColumnsAndRowsFollowTheCount) {
    struct Case {
        size_t count;
        int columns;
        int rows;
    };
    // The cases follow columns = ceil(sqrt(count)) and rows = ceil(count / columns). For 10 that
    // is ceil(3.16) = 4 columns and ceil(10 / 4) = 3 rows; for 5 it is 3 columns and 2 rows.
    for (const Case c : {Case{1, 1, 1}, Case{2, 2, 1}, Case{4, 2, 2}, Case{5, 3, 2}, Case{9, 3, 3},
                         Case{10, 4, 3}, Case{16, 4, 4}}) {
        const auto room = ComputeMeetingRoomLayout({0, 0, 1200, 800}, true, false, c.count);
        ASSERT_EQ(room.tiles.size(), c.count) << c.count;
        // Columns and rows are counted as distinct left and top values. Exact comparison relies on
        // every tile in one column getting the very same left, and every tile in one row the same
        // top.
        std::vector<double> lefts;
        std::vector<double> tops;
        for (const Rect& tile : room.tiles) {
            // Every tile is 16:9 whatever the count.
            EXPECT_NEAR(tile.Width() / tile.Height(), 16.0 / 9.0, 1e-9);
            if (std::find(lefts.begin(), lefts.end(), tile.left) == lefts.end())
                lefts.push_back(tile.left);
            if (std::find(tops.begin(), tops.end(), tile.top) == tops.end())
                tops.push_back(tile.top);
        }
        EXPECT_EQ(static_cast<int>(lefts.size()), c.columns) << c.count;
        EXPECT_EQ(static_cast<int>(tops.size()), c.rows) << c.count;
        // Reading order: left to right, then top to bottom.
        for (size_t i = 1; i < room.tiles.size(); ++i) {
            // Each tile either follows the previous one to its right in the same row, or starts a
            // lower row.
            const bool nextInRow = room.tiles[i].top == room.tiles[i - 1].top &&
                                   room.tiles[i].left > room.tiles[i - 1].left;
            EXPECT_TRUE(nextInRow || room.tiles[i].top > room.tiles[i - 1].top) << i;
        }
    }
}

// A width of 116 leaves no chat rail (it is under 545), and after the 8-point margins on each side
// the stage is 100 wide. Cells that small are dropped rather than drawn.
TEST(MeetingRoomLayout, TinyStageShowsNoTiles) {
    // 4 x 4 grid on a stage 100 points wide: cells of (100 - 24) / 4 = 19 points.
    EXPECT_TRUE(ComputeMeetingRoomLayout({0, 0, 116, 400}, true, false, 16).tiles.empty());
    // Heights below 60 are raised to 60, so one tile still fits a flat view.
    EXPECT_EQ(ComputeMeetingRoomLayout({0, 0, 300, 40}, true, false, 1).tiles.size(), 1u);
}

TEST(MeetingRoomLayout, PresenterGetsAreaAndAFilmstrip) {
    // Content band 500 high: 0.28 x 500 = 140 is capped at 120.
    const auto room = ComputeMeetingRoomLayout({0, 0, 1400, 560}, true, true, 3);
    // The 500-high band runs from 8 to 508. The filmstrip takes its bottom 120, with an 8-point
    // gap above it, and the presentation gets the rest.
    EXPECT_DOUBLE_EQ(room.presentation.top, 8);
    EXPECT_DOUBLE_EQ(room.presentation.bottom, 508 - 120 - 8);
    ASSERT_EQ(room.tiles.size(), 3u);
    for (const Rect& tile : room.tiles) {
        EXPECT_DOUBLE_EQ(tile.Height(), 120);
        // Each strip tile is 120 × 16/9 = 213.333 wide and sits on the band's bottom edge.
        EXPECT_NEAR(tile.Width(), 213.333, 1e-3);
        EXPECT_DOUBLE_EQ(tile.bottom, 508);
    }
    EXPECT_TRUE(room.more.Empty());
    // More participants than the strip holds: its last place is the "+N".
    const auto crowded = ComputeMeetingRoomLayout({0, 0, 1000, 560}, true, true, 16);
    // Width 1000 leaves a stage of 1000 − 256 − 8 = 736. Each place needs 213.33 plus an 8-point
    // gap, so 744 / 221.33 gives 3 places. The last of them goes to the "+N", leaving two tiles.
    EXPECT_EQ(crowded.tiles.size(), 2u);  // (736 + 8) / 221.33 -> 3 places
    EXPECT_DOUBLE_EQ(crowded.more.left, crowded.tiles[1].right + 8);
    // Without the presenter flag the layout has no presentation area.
    EXPECT_TRUE(ComputeMeetingRoomLayout({0, 0, 1000, 560}, true, false, 0).presentation.Empty());
}

TEST(MeetingRoomLayout, HostHasPresentViewerHasLeave) {
    const auto host = ComputeMeetingRoomLayout({0, 0, 800, 600}, true, false, 0);
    // Only the host side gets a present button, and only a guest gets leave, which ends at the
    // 8-point right margin (800 − 8 = 792).
    EXPECT_FALSE(host.present.Empty());
    EXPECT_TRUE(host.leave.Empty());
    const auto guest = ComputeMeetingRoomLayout({0, 0, 800, 600}, false, false, 0);
    EXPECT_TRUE(guest.present.Empty());
    EXPECT_DOUBLE_EQ(guest.leave.right, 792);
}

// Each control's longest label fits beside its dot, never cut.
TEST(MeetingRoomLayout, ControlLabelsFitTheirButtons) {
    ui::test::EnsureApplication();
    const auto room = ComputeMeetingRoomLayout({0, 0, 800, 600}, true, false, 0);
    // The 1 × 1 image only gives the painter a font to measure with; nothing is drawn on it.
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    const struct {
        Rect button;
        std::vector<QString> labels;
    } controls[] = {
        {room.mic, {QStringLiteral("Mic on"), QStringLiteral("Mic off")}},
        {room.camera, {QStringLiteral("Camera on"), QStringLiteral("Camera off")}},
        {room.present, {QStringLiteral("Present screen"), QStringLiteral("Stop presenting")}},
    };
    for (const auto& control : controls) {
        for (const QString& label : control.labels) {
            // 40 points of each button are kept clear of the label, for its dot and padding.
            EXPECT_LE(ui::TextWidth(p, label, ui::FontRole::kBody), control.button.Width() - 40)
                << label.toStdString();
        }
    }
}

// ---- Drawing ------------------------------------------------------------------------

// A hosted call of the test's own, filled with known participants; its switches off.
class MeetingRoomDrawing : public ::testing::Test {
  protected:
    // Widgets need a QApplication, so one is ensured before any view is built.
    MeetingRoomDrawing() { ui::test::EnsureApplication(); }

    // Views read this hosted call's state unless a viewer call source is set and the view is on
    // the guest side.
    call::CallState& Model() { return calls_.hostCall.state; }

    // The third argument is true only for id 0, the same flag later tests pass for the guest's own
    // entry.
    void AddWithPicture(uint16_t id, const std::wstring& name, int width = 320, int height = 180) {
        Model().UpsertParticipant(id, name, id == 0);
        Model().SetDeviceState(id, true, true);
        // 4 bytes a pixel. The pattern encodes the id, so it can be read back from the rendered
        // tile.
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
        platform::DrawParticipantPattern(id, 0, pixels.data(), width, height);
        // An ASSERT inside a helper returns only from the helper, so a failed frame still lets the
        // test body go on.
        ASSERT_TRUE(Model().SubmitFrame(id, width, height, pixels.data(), pixels.size()));
    }

    // Resizing first makes the view lay out for the requested size; the transparent fill keeps
    // unpainted pixels apart from drawn ones.
    static QImage Render(MeetingRoomView& view, int width, int height) {
        view.resize(width, height);
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        view.render(&image);
        return image;
    }

    // The participant id shown in `area` of the rendered room, read from the pixels.
    static std::optional<uint16_t> IdIn(const QImage& image, const Rect& area) {
        // The crop starts at the ceiling of each edge and is one pixel short of the floored size,
        // so it stays inside the picture and skips blended border pixels. For example, left 10.4
        // and width 100.7 give x 11 and width 99.
        const QImage crop = image
                                .copy(QRect(static_cast<int>(std::ceil(area.left)),
                                            static_cast<int>(std::ceil(area.top)),
                                            static_cast<int>(std::floor(area.Width())) - 1,
                                            static_cast<int>(std::floor(area.Height())) - 1))
                                .convertToFormat(QImage::Format_ARGB32);
        // Rows are copied into a tightly packed buffer of width × height × 4 bytes, the shape
        // ReadParticipantPattern reads. On little-endian machines ARGB32 pixels lie in memory as
        // B, G, R, A.
        std::vector<uint8_t> bgra(static_cast<size_t>(crop.width()) * crop.height() * 4);
        for (int y = 0; y < crop.height(); ++y)
            std::memcpy(bgra.data() + static_cast<size_t>(y) * crop.width() * 4,
                        crop.constScanLine(y), static_cast<size_t>(crop.width()) * 4);
        return platform::ReadParticipantPattern(bgra.data(), crop.width(), crop.height());
    }

    // The picture box of a tile, where the participant's camera is drawn: fitted 16:9.
    static Rect PictureOf(const Rect& tile, int pictureWidth, int pictureHeight) {
        // The box is inset 1 point on three sides and 18 at the bottom. For a 400 × 225 tile the
        // box is 398 × 206, so scale = min(1.244, 1.144) = 1.144. That gives a 366.2 × 206 picture
        // offset 15.9 points from the box's left.
        const Rect box{tile.left + 1, tile.top + 1, tile.right - 1, tile.bottom - 18};
        const double scale = std::min(box.Width() / pictureWidth, box.Height() / pictureHeight);
        const double w = pictureWidth * scale;
        const double h = pictureHeight * scale;
        const double x = box.left + (box.Width() - w) / 2;
        const double y = box.top + (box.Height() - h) / 2;
        return {x, y, x + w, y + h};
    }

    // Each test gets its own CallService; Model() is its hosted call.
    media::CallService calls_;
};

TEST_F(MeetingRoomDrawing, EachTileShowsItsParticipantsPicture) {
    // 4000 checks that ids far above the tile count are read back too.
    const std::vector<uint16_t> ids{0, 3, 7, 12, 4000};
    for (uint16_t id : ids)
        AddWithPicture(id, L"Person " + std::to_wstring(id));
    MeetingRoomView view(calls_);
    const QImage image = Render(view, 1280, 720);
    // The view's side is never set here, yet the layout is asked for the host side, so the view is
    // expected to start on the host side.
    const auto room = ComputeMeetingRoomLayout({0, 0, 1280, 720}, true, false, ids.size());
    ASSERT_EQ(room.tiles.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(IdIn(image, PictureOf(room.tiles[i], 320, 180)), ids[i]) << i;
}

// All 16 places must still be large enough for the id pattern to be read.
TEST_F(MeetingRoomDrawing, SixteenTilesAtTheSmallestWindowStillShowTheirIds) {
    for (uint16_t id = 0; id < 16; ++id)
        AddWithPicture(id, L"");
    MeetingRoomView view(calls_);
    const QImage image = Render(view, 720, 520);
    const auto room = ComputeMeetingRoomLayout({0, 0, 720, 520}, true, false, 16);
    ASSERT_EQ(room.tiles.size(), 16u);
    for (uint16_t id = 0; id < 16; ++id)
        EXPECT_EQ(IdIn(image, PictureOf(room.tiles[id], 320, 180)), id) << id;
}

// A paint device that records nothing, and that each time a picture is drawn on it has
// another thread store a new picture with `store`: a store that cannot finish while the
// draw waits for it is one the interface holds up.
class StoreWhileDrawing : public velmor::test::SizedPaintDevice {
  public:
    // store runs on another thread once for each image the view draws.
    StoreWhileDrawing(int width, int height, std::function<bool()> store)
        : SizedPaintDevice(width, height), engine_(std::move(store)) {}

    // paintEngine is const in QPaintDevice, which is why engine_ is mutable.
    QPaintEngine* paintEngine() const override { return &engine_; }
    int Draws() const { return engine_.draws; }
    int HeldUp() const { return engine_.heldUp; }

  private:
    class Engine : public QPaintEngine {
      public:
        explicit Engine(std::function<bool()> store) : store_(std::move(store)) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF&, const QTextItem&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        // After one store was held up the rest are not tried: each would wait as long.
        // The stores are kept, so the draw goes on and a held-up one finishes after it.
        void drawImage(const QRectF&, const QImage&, const QRectF&,
                       Qt::ImageConversionFlags) override {
            // Every drawImage is counted, including the ones that skip the store.
            ++draws;
            if (heldUp != 0) {
                return;
            }
            // The future is kept because a std::async future's destructor waits for its task.
            // Dropping it here would block the draw until the store finished. The kept futures are
            // waited on when the engine is destroyed.
            stores_.push_back(std::async(std::launch::async, store_));
            // A store not finished within kHangLimit counts as held up by the draw.
            if (stores_.back().wait_for(velmor::test::kHangLimit) != std::future_status::ready) {
                ++heldUp;
            }
        }
        Type type() const override { return QPaintEngine::User; }

        int draws = 0;
        int heldUp = 0;

      private:
        std::function<bool()> store_;
        std::vector<std::future<bool>> stores_;
    };

    mutable Engine engine_;
};

// The room draws each camera picture, and the presenter's screen, from a copy: a
// connection's reader that stores the next picture meanwhile is never held up by the
// interface's draw (everything behind it on that connection, chat included, would wait).
TEST_F(MeetingRoomDrawing, APictureArrivingWhileTheRoomDrawsIsStoredAtOnce) {
    for (uint16_t id : {0, 5})
        AddWithPicture(id, L"Person " + std::to_wstring(id));
    // Participant 5 presents, so the view draws a share picture as well as the two camera tiles.
    Model().SetPresenter(5);
    std::vector<uint8_t> share(320 * 180 * 4);
    platform::DrawParticipantPattern(5, 0, share.data(), 320, 180);
    ASSERT_TRUE(Model().SubmitShareFrame(320, 180, share.data(), share.size()));
    std::vector<uint8_t> next(320 * 180 * 4);
    platform::DrawParticipantPattern(9, 0, next.data(), 320, 180);
    MeetingRoomView view(calls_);
    view.resize(1280, 720);
    // The store replaces both participant 5's camera frame and the share frame while the view is
    // in the middle of drawing them.
    StoreWhileDrawing device(1280, 720, [&] {
        return Model().SubmitFrame(5, 320, 180, next.data(), next.size()) &&
               Model().SubmitShareFrame(320, 180, next.data(), next.size());
    });
    view.render(&device);
    // Three images are drawn: two camera tiles and the share picture, each of which tried one
    // store.
    EXPECT_EQ(device.Draws(), 3) << "two tiles and the presenter's screen";
    // Zero means every store finished within kHangLimit while its image was still being drawn.
    EXPECT_EQ(device.HeldUp(), 0);
}

// A guest's room without a presenter says so in a line across its top: no tile may
// start where that line draws, whatever the window and the party. The line is measured
// as drawn: the first band of rows with ink above the tiles' columns, from the top down,
// which ends before the first tile's frame (a line drawn into the tiles, or none, makes
// one band with them).
TEST_F(MeetingRoomDrawing, NobodyPresentingLineStaysAboveTheGuestsTiles) {
    const struct {
        int width, height;
        uint16_t count;
    } rooms[] = {{1280, 720, 1}, {1280, 720, 2}, {1000, 400, 3}, {720, 520, 16}, {2400, 600, 5}};
    for (const auto& room : rooms) {
        SCOPED_TRACE(std::to_string(room.width) + "x" + std::to_string(room.height) + ", " +
                     std::to_string(room.count));
        // Each room is built from scratch, because the fixture's call state is shared across the
        // loop.
        Model().Clear();
        for (uint16_t id = 0; id < room.count; ++id)
            AddWithPicture(id, L"Person " + std::to_wstring(id));
        MeetingRoomView view(calls_);
        view.SetHostSide(false);
        const QImage image = Render(view, room.width, room.height);
        const auto layout = ComputeMeetingRoomLayout(
            {0, 0, static_cast<double>(room.width), static_cast<double>(room.height)}, false, false,
            room.count);
        ASSERT_FALSE(layout.tiles.empty());
        // left and right bound the tiles' columns, so ink is looked for only above the tiles and
        // not in margins or controls elsewhere.
        double left = room.width, right = 0, firstTileTop = room.height;
        for (const Rect& tile : layout.tiles) {
            left = std::min(left, tile.left);
            right = std::max(right, tile.right);
            firstTileTop = std::min(firstTileTop, tile.top);
        }
        // The corner pixel is taken as the room's background colour.
        const QColor background = image.pixelColor(0, 0);
        const auto inkInRow = [&](int y) {
            const QRect row(static_cast<int>(left), y, static_cast<int>(right - left), 1);
            // Ink is any pixel more than 30 away from the background within that one-row strip.
            return !ui::test::InkBounds(image, row, background, 30).isEmpty();
        };
        // The first loop skips blank rows; the second runs through the first band of inked rows.
        // If the line touches the tiles, this band runs on into them and y passes firstTileTop.
        int y = 0;
        while (y < room.height && !inkInRow(y))
            ++y;
        const int lineTop = y;
        while (y < room.height && inkInRow(y))
            ++y;
        EXPECT_LT(lineTop, y) << "no line drawn";
        EXPECT_LT(y, firstTileTop)
            << "the line's ink reaches row " << y << ", the tiles start at " << firstTileTop;
    }
}

TEST_F(MeetingRoomDrawing, PresentersScreenFillsThePresentationArea) {
    AddWithPicture(0, L"Host");
    AddWithPicture(5, L"Guest five");
    Model().SetPresenter(5);
    std::vector<uint8_t> share(640 * 400 * 4);
    platform::DrawParticipantPattern(0x0ABC, 0, share.data(), 640, 400);
    ASSERT_TRUE(Model().SubmitShareFrame(640, 400, share.data(), share.size()));

    MeetingRoomView view(calls_);
    view.SetHostSide(false);
    const QImage image = Render(view, 1280, 720);
    const auto room = ComputeMeetingRoomLayout({0, 0, 1280, 720}, false, true, 2);
    const Rect area = room.presentation;
    // The picture area is the presentation inset by 1 point on each side, with the 640 × 400 share
    // fitted and centred in it, the same fit PictureOf uses for tiles.
    const double scale = std::min((area.Width() - 2) / 640, (area.Height() - 2) / 400);
    const double x = area.left + 1 + (area.Width() - 2 - 640 * scale) / 2;
    const double y = area.top + 1 + (area.Height() - 2 - 400 * scale) / 2;
    // 0x0ABC is just an id that no participant has, so a match can only come from the share
    // picture.
    EXPECT_EQ(IdIn(image, {x, y, x + 640 * scale, y + 400 * scale}), 0x0ABC);
    ASSERT_EQ(room.tiles.size(), 2u);
    // Tile order follows participant order, so the second tile belongs to participant 5.
    EXPECT_EQ(IdIn(image, PictureOf(room.tiles[1], 320, 180)), 5);
}

TEST_F(MeetingRoomDrawing, ViewerSideDrawsTheCallItsSourceNames) {
    AddWithPicture(0, L"Hosted here");
    // A joined meeting's call, apart from the one this machine hosts.
    auto joined = std::make_shared<call::CallState>();
    joined->UpsertParticipant(9, L"Other host", false);
    joined->SetDeviceState(9, true, true);
    std::vector<uint8_t> pixels(320 * 180 * 4);
    platform::DrawParticipantPattern(9, 0, pixels.data(), 320, 180);
    ASSERT_TRUE(joined->SubmitFrame(9, 320, 180, pixels.data(), pixels.size()));

    MeetingRoomView view(calls_);
    // On the guest side the view draws the call this source returns, not the hosted one.
    view.SetViewerCallSource([joined] { return joined; });
    view.SetHostSide(false);
    const auto room = ComputeMeetingRoomLayout({0, 0, 1000, 700}, false, false, 1);
    EXPECT_EQ(IdIn(Render(view, 1000, 700), PictureOf(room.tiles[0], 320, 180)), 9);
    // The host side keeps showing the hosted meeting.
    view.SetHostSide(true);
    // The hosted call's participant 0 is shown again on the host side, from the same source setup.
    EXPECT_EQ(IdIn(Render(view, 1000, 700), PictureOf(room.tiles[0], 320, 180)), 0);
    // No call to show: the room waits.
    view.SetViewerCallSource([] { return std::shared_ptr<const call::CallState>{}; });
    view.SetHostSide(false);
    EXPECT_EQ(IdIn(Render(view, 1000, 700), PictureOf(room.tiles[0], 320, 180)), std::nullopt);
}

// A guest's own tile shows its local camera: no host sends a member's camera back to it.
TEST_F(MeetingRoomDrawing, AGuestsOwnTileShowsTheLocalCamera) {
    constexpr uint16_t kSelf = 7;
    // The memory source draws kSelf's pattern, so the tile can be matched to the local camera.
    calls_.localCamera.UseSource(std::make_unique<platform::MemoryCameraSource>(kSelf, 320, 180));
    ASSERT_TRUE(calls_.localCamera.Start(media::CameraUse::kCall, ""));
    // The draw is checked only after the camera has produced its first picture.
    ASSERT_TRUE(velmor::test::WaitUntil([&] { return calls_.localCamera.PictureSerial() != 0; }));
    auto joined = std::make_shared<call::CallState>();
    joined->UpsertParticipant(0, L"Host", false);
    joined->UpsertParticipant(kSelf, L"Me", true);
    // The host (id 0) is given no device state or frame, so only the guest's own tile can match
    // kSelf.
    joined->SetDeviceState(kSelf, true, true);

    MeetingRoomView view(calls_);
    view.SetViewerCallSource([joined] { return joined; });
    view.SetHostSide(false);
    const auto room = ComputeMeetingRoomLayout({0, 0, 1000, 700}, false, false, 2);
    ASSERT_EQ(room.tiles.size(), 2u);
    EXPECT_EQ(IdIn(Render(view, 1000, 700), PictureOf(room.tiles[1], 320, 180)), kSelf);

    // Switched off, the tile says so rather than showing what the camera still holds.
    joined->SetDeviceState(kSelf, true, false);
    // With the camera marked off, the tile no longer shows the picture the local camera still
    // holds.
    EXPECT_EQ(IdIn(Render(view, 1000, 700), PictureOf(room.tiles[1], 320, 180)), std::nullopt);
    calls_.localCamera.StopAll();
}

// Beside the host's presentation a guest's strip shows everyone, or as many as fit with a
// "+N" in its last place that opens the rest by name; the guest's own tile is always one
// of those shown, here the last one to join.
TEST_F(MeetingRoomDrawing, AStripShowsEveryoneOrAPlusThatOpensTheRestAndTheGuestsOwnTile) {
    const struct {
        int width, height;
        uint16_t count;
        size_t tiles;
    } rooms[] = {{1000, 560, 9, 2}, {1000, 560, 16, 2}, {2600, 700, 9, 9}, {2600, 700, 16, 9}};
    for (const auto& room : rooms) {
        SCOPED_TRACE(std::to_string(room.width) + "x" + std::to_string(room.height) + ", " +
                     std::to_string(room.count));
        // The guest is the highest id, so a strip filled in order would leave it out unless the
        // view puts it in.
        const uint16_t self = room.count - 1;
        auto joined = std::make_shared<call::CallState>();
        std::vector<uint8_t> pixels(320 * 180 * 4);
        for (uint16_t id = 0; id < room.count; ++id) {
            joined->UpsertParticipant(id, L"Person " + std::to_wstring(id), id == self);
            joined->SetDeviceState(id, true, true);
            platform::DrawParticipantPattern(id, 0, pixels.data(), 320, 180);
            ASSERT_TRUE(joined->SubmitFrame(id, 320, 180, pixels.data(), pixels.size()));
        }
        joined->SetPresenter(0);
        MeetingRoomView view(calls_);
        view.SetViewerCallSource([joined] { return joined; });
        view.SetHostSide(false);
        const QImage image = Render(view, room.width, room.height);
        const auto layout = ComputeMeetingRoomLayout(
            {0, 0, static_cast<double>(room.width), static_cast<double>(room.height)}, false, true,
            room.count);
        ASSERT_EQ(layout.tiles.size(), room.tiles);
        std::set<uint16_t> seen;
        for (const Rect& tile : layout.tiles) {
            const auto id = IdIn(image, PictureOf(tile, 320, 180));
            ASSERT_TRUE(id);
            EXPECT_TRUE(seen.insert(*id).second) << "participant " << *id << " shown twice";
        }
        EXPECT_TRUE(seen.contains(self)) << "the guest's own tile is not shown";
        if (room.tiles == room.count) {
            EXPECT_TRUE(layout.more.Empty());
            continue;
        }
        ASSERT_FALSE(layout.more.Empty());
        const double middleX = (layout.more.left + layout.more.right) / 2;
        const double middleY = (layout.more.top + layout.more.bottom) / 2;
        const QColor background =
            image.pixelColor(static_cast<int>(middleX), static_cast<int>(layout.more.top) + 3);
        const QRect plus(
            static_cast<int>(layout.more.left) + 4, static_cast<int>(layout.more.top) + 4,
            static_cast<int>(layout.more.Width()) - 8, static_cast<int>(layout.more.Height()) - 8);
        EXPECT_FALSE(ui::test::InkBounds(image, plus, background, 60).isEmpty())
            << "the \"+N\" tile is blank";
        const QPointF onMore(middleX, middleY);
        // A press in the middle of the "+N" is expected to open a QMenu as a child of the view.
        QMouseEvent press(QEvent::MouseButtonPress, onMore, view.mapToGlobal(onMore),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &press);
        const auto* menu = view.findChild<QMenu*>();
        ASSERT_NE(menu, nullptr) << "the \"+N\" opened nothing";
        for (const QAction* action : menu->actions()) {
            const QString name = action->text();
            ASSERT_TRUE(name.startsWith(QStringLiteral("Person "))) << name.toStdString();
            // "Person " is 7 characters, so mid(7) gives the id; a name already seen on the strip
            // fails the insert.
            EXPECT_TRUE(seen.insert(name.mid(7).toUShort()).second)
                << name.toStdString() << " is both on the strip and in the rest";
        }
        // The strip and the menu together must hold every participant exactly once.
        EXPECT_EQ(seen.size(), room.count) << "somebody is neither on the strip nor in the rest";
    }
}

// Text is compared by rendering: two rooms that must read the same draw the same pixels,
// two that must differ do not.
TEST_F(MeetingRoomDrawing, CaptionsAndPlaceholdersFollowTheParticipant) {
    // Each render rebuilds the call with a single participant, id 3, so only its caption and
    // placeholder differ between calls.
    auto render = [this](const std::wstring& name, bool mic, bool camera) {
        Model().Clear();
        Model().UpsertParticipant(3, name, false);
        Model().SetDeviceState(3, mic, camera);
        MeetingRoomView view(calls_);
        return Render(view, 900, 600);
    };
    // An empty name is drawn exactly like "Guest".
    EXPECT_EQ(render(L"", true, false), render(L"Guest", true, false));
    EXPECT_NE(render(L"Ann", true, false), render(L"Guest", true, false));
    EXPECT_NE(render(L"Ann", true, false), render(L"Ann", false, false));  // "(muted) "
    EXPECT_NE(render(L"Ann", true, false), render(L"Ann", true, true));    // "camera starting..."
}

TEST_F(MeetingRoomDrawing, HostPresentingLeavesTheViewersAreaBlack) {
    AddWithPicture(0, L"Host");
    Model().SetPresenter(0);
    MeetingRoomView view(calls_);
    view.SetHostSide(false);
    const QImage guest = Render(view, 1000, 700);
    const auto room = ComputeMeetingRoomLayout({0, 0, 1000, 700}, false, true, 1);
    const QRect inner(static_cast<int>(room.presentation.left) + 10,
                      static_cast<int>(room.presentation.top) + 10,
                      static_cast<int>(room.presentation.Width()) - 20,
                      static_cast<int>(room.presentation.Height()) - 20);
    // Inset 10 points to skip the border. A tolerance of 0 means every pixel inside must be pure
    // black on the guest side while the host presents.
    EXPECT_TRUE(ui::test::InkBounds(guest, inner, Qt::black, 0).isEmpty());
    EXPECT_TRUE(view.HostPresenting());
    EXPECT_FALSE(view.PresentationRectInSuperview().isEmpty());

    view.SetHostSide(true);
    const QImage host = Render(view, 1000, 700);
    // On the host side something other than plain black is drawn in the same place.
    EXPECT_NE(host.copy(inner), guest.copy(inner));
}

TEST_F(MeetingRoomDrawing, ChatShowsTheNewestLinesAtTheBottom) {
    Model().UpsertParticipant(0, L"Host", true);
    MeetingRoomView view(calls_);
    // The first render, before any chat, shows the log area with nothing in it.
    const QImage empty = Render(view, 1000, 700);
    for (int i = 0; i < 40; ++i)
        Model().AppendChat({1, L"Ann", L"line " + std::to_wstring(i), 0});
    const QImage full = Render(view, 1000, 700);
    const auto room = ComputeMeetingRoomLayout({0, 0, 1000, 700}, true, false, 1);
    const QRect log(static_cast<int>(room.chatLog.left), static_cast<int>(room.chatLog.top),
                    static_cast<int>(room.chatLog.Width()),
                    static_cast<int>(room.chatLog.Height()));
    EXPECT_NE(empty.copy(log), full.copy(log));
    // A line older than what fits changes nothing; the newest line does.
    Model().Clear();
    Model().UpsertParticipant(0, L"Host", true);
    Model().AppendChat({1, L"Ann", L"an old line that scrolled away", 0});
    for (int i = 0; i < 40; ++i)
        Model().AppendChat({1, L"Ann", L"line " + std::to_wstring(i), 0});
    // The first of 42 lines has scrolled out of view, so the log's pixels match the 40-line
    // render.
    EXPECT_EQ(Render(view, 1000, 700).copy(log), full.copy(log));
    Model().AppendChat({1, L"Ann", L"newest", 0});
    EXPECT_NE(Render(view, 1000, 700).copy(log), full.copy(log));
}

TEST_F(MeetingRoomDrawing, RectanglesForTheParentFollowTheViewsPlace) {
    QWidget parent;
    MeetingRoomView view(calls_, &parent);
    // The view sits at (10, 46) in its parent, so every rectangle reported for the parent is
    // shifted by that offset.
    view.setGeometry(10, 46, 1000, 600);
    const auto room = ComputeMeetingRoomLayout({0, 0, 1000, 600}, true, false, 0);
    EXPECT_EQ(
        view.ChatEditRectInSuperview(),
        QRect(static_cast<int>(room.chatEdit.left) + 10, static_cast<int>(room.chatEdit.top) + 46,
              static_cast<int>(room.chatEdit.Width()), static_cast<int>(room.chatEdit.Height())));
    // Nobody presents: no place for a session's picture.
    EXPECT_TRUE(view.PresentationRectInSuperview().isEmpty());
    Model().SetPresenter(3);  // a guest presents: still none, the share is drawn by the room
    EXPECT_TRUE(view.PresentationRectInSuperview().isEmpty());
    Model().SetPresenter(0);
    // The layout is recomputed with presenting on, since the host presenting changes where the
    // presentation area goes.
    const auto presenting = ComputeMeetingRoomLayout({0, 0, 1000, 600}, true, true, 0);
    EXPECT_EQ(view.PresentationRectInSuperview().topLeft(),
              QPoint(static_cast<int>(presenting.presentation.left) + 10,
                     static_cast<int>(presenting.presentation.top) + 46));
    // Too narrow for the chat rail: no chat field.
    view.setGeometry(10, 46, 500, 600);
    // Width 500 is under the 545 that the chat rail needs.
    EXPECT_TRUE(view.ChatEditRectInSuperview().isEmpty());
}

TEST(DrawBgraInRect, ScalesToFitAndCentres) {
    ui::test::EnsureApplication();
    // A 2 x 1 picture, left pixel red, right pixel blue, into a 100 x 100 square.
    const uint8_t pixels[] = {0, 0, 255, 0, 255, 0, 0, 0};
    QImage image(100, 100, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        DrawBgraInRect(p, pixels, 2, 1, QRectF(0, 0, 100, 100));
        // A null buffer and a zero width must each draw nothing and not fail; the white rows show
        // that neither call painted over the square.
        DrawBgraInRect(p, nullptr, 2, 1, QRectF(0, 0, 100, 100));
        DrawBgraInRect(p, pixels, 0, 1, QRectF(0, 0, 100, 100));
    }
    EXPECT_EQ(image.pixelColor(50, 10), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(50, 90), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(10, 50), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(90, 50), QColor(0, 0, 255));
}

// ---- Buttons ------------------------------------------------------------------------

void SendMouse(QWidget& view, QEvent::Type type, const QPoint& at) {
    // Move events carry no button; press and release use the left button.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), view.mapToGlobal(QPointF(at)), button, button, {});
    QApplication::sendEvent(&view, &event);
}

// Records each delegate call by name, in order, so a test can check that exactly one action was
// reached.
class RecordingDelegate : public MeetingRoomDelegate {
  public:
    void MeetingRoomToggleMic() override { calls.push_back("mic"); }
    void MeetingRoomToggleCamera() override { calls.push_back("camera"); }
    void MeetingRoomTogglePresent() override { calls.push_back("present"); }
    void MeetingRoomLeave() override { calls.push_back("leave"); }
    std::vector<std::string> calls;
};

TEST_F(MeetingRoomDrawing, ClicksReachTheDelegateOnlyWhereTheSideHasAButton) {
    struct Case {
        bool hostSide;
        QPoint at;
        const char* expected;  // null: nothing
    };
    // 800 x 600: the bar runs from y 563 to 593; present 256..424 on the host, leave
    // 672..792 on a viewer.
    const Case cases[] = {
        {true, {60, 578}, "mic"},     {true, {180, 578}, "camera"}, {true, {300, 578}, "present"},
        {true, {700, 578}, nullptr},  {false, {60, 578}, "mic"},    {false, {300, 578}, nullptr},
        {false, {700, 578}, "leave"}, {true, {400, 300}, nullptr},
    };
    // Each case gets a new view and delegate, so calls from one case never show up in the next.
    for (const Case& c : cases) {
        RecordingDelegate actions;
        MeetingRoomView view(calls_);
        view.SetHostSide(c.hostSide);
        view.SetActions(&actions);
        // Rendering sizes the view to 800 × 600 first, so its buttons sit where the case points
        // expect.
        Render(view, 800, 600);
        SendMouse(view, QEvent::MouseButtonPress, c.at);
        SendMouse(view, QEvent::MouseButtonRelease, c.at);
        // A point on no button, or on one that this side lacks, must reach no delegate method at
        // all.
        if (c.expected == nullptr) {
            EXPECT_TRUE(actions.calls.empty()) << c.at.x();
        } else {
            EXPECT_EQ(actions.calls, std::vector<std::string>{c.expected}) << c.at.x();
        }
    }
}

TEST_F(MeetingRoomDrawing, HoverFollowsThePointer) {
    MeetingRoomView view(calls_);
    Render(view, 800, 600);
    SendMouse(view, QEvent::MouseMove, {180, 578});
    // Moving over the camera button makes it the hot control; moving to the middle of the room
    // clears it.
    EXPECT_EQ(view.Hot(), MeetingRoomView::kCamera);
    SendMouse(view, QEvent::MouseMove, {400, 300});
    EXPECT_EQ(view.Hot(), MeetingRoomView::kNone);
}

}  // namespace
}  // namespace velmor::app
