/*
 * Exercises X11 screen capture against a virtual X server. It covers the screen source that
 * delivers frames through callbacks, the grabber that reads only damaged parts of the screen, the
 * rule that turns damage into server reads, the scaling of very large screens, and drawing the
 * pointer over a picture. A test client draws on the root window, warps the pointer and resizes
 * the screen, while FrameSink collects what a started source delivers so tests wait with a bound.
 * Frames are compared pixel for pixel with the screen read back from the server. The loss tests
 * shut the server down under a running source, or point DISPLAY at a display with no server.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <X11/cursorfont.h>
#include <libyuv/scale_argb.h>

#include "platform/cursor_source.h"
#include "platform/screen_source.h"
#include "platform/x11/x11_screen_grabber.h"
#include "tests/support/hang_limit.h"
#include "tests/support/test_requirements.h"
#include "tests/support/x11_screen_pixels.h"
#include "tests/support/x11_test_client.h"
#include "tests/support/xvfb_server.h"

namespace velmor::platform {
namespace {

using namespace std::chrono_literals;

// Collects what a started source delivers, for bounded waits in the test.
class FrameSink {
  public:
    // The three callbacks are a frame, a stop with its reason, and a layout change, which only
    // bumps a counter. They capture this, so the sink must outlive the source's running.
    ScreenSourceCallbacks Callbacks() {
        return {[this](const ScreenFrame& frame) { OnFrame(frame); },
                [this](const std::string& reason) { OnStopped(reason); },
                [this] { ++layoutChanges_; }};
    }
    int LayoutChanges() const { return layoutChanges_; }
    void OnFrame(const ScreenFrame& frame) {
        std::lock_guard lock(mutex_);
        // Frames are copied into the deque under the lock, which keeps their pixels available for
        // checks made later.
        frames_.push_back(frame);
        changed_.notify_all();
    }
    void OnStopped(const std::string& reason) {
        std::lock_guard lock(mutex_);
        stopReason_ = reason;
        changed_.notify_all();
    }
    // The first delivered frame that satisfies `accept`, dropping those before it.
    template <typename Accept>
    std::optional<ScreenFrame> WaitFor(Accept accept,
                                       std::chrono::milliseconds timeout = test::kHangLimit) {
        std::unique_lock lock(mutex_);
        std::optional<ScreenFrame> found;
        // The predicate runs under the lock on every wake-up and consumes frames as it goes, so a
        // rejected frame is gone for good and a later WaitFor sees only newer frames. On timeout,
        // found stays empty.
        changed_.wait_for(lock, timeout, [&] {
            while (!frames_.empty()) {
                ScreenFrame frame = std::move(frames_.front());
                frames_.pop_front();
                if (accept(frame)) {
                    found = std::move(frame);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::optional<std::string> WaitForStop(std::chrono::milliseconds timeout = test::kHangLimit) {
        std::unique_lock lock(mutex_);
        // Returns the reason if one arrived in time, otherwise nullopt; a reason that was set
        // earlier returns at once.
        changed_.wait_for(lock, timeout, [&] { return stopReason_.has_value(); });
        return stopReason_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ScreenFrame> frames_;
    std::optional<std::string> stopReason_;
    // It is atomic because the layout callback bumps it without taking mutex_.
    std::atomic<int> layoutChanges_{0};
};

uint32_t PixelAt(const ScreenFrame& frame, int x, int y) {
    uint32_t pixel;
    // memcpy reads the four bytes without assuming that the row pointer is aligned for a uint32_t.
    std::memcpy(&pixel, frame.Row(y) + 4 * x, 4);
    return pixel;
}

// True when every pixel of `rect` is inside one of the frame's changed rectangles.
bool ChangedCovers(const ScreenFrame& frame, const PixelRect& rect) {
    // Rectangles are half-open, so right and bottom lie one past the last pixel: {98, 98, 102,
    // 102} covers pixels 98 to 101 on each axis.
    for (int y = rect.top; y < rect.bottom; ++y) {
        for (int x = rect.left; x < rect.right; ++x) {
            bool inside = false;
            for (const PixelRect& changed : frame.changed.Rects()) {
                // Every pixel is tested against every changed rectangle, so the cost grows with
                // the area times the number of rectangles.
                inside = inside || changed.Contains(x, y);
            }
            if (!inside) {
                return false;
            }
        }
    }
    return true;
}

class X11ScreenSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test is skipped rather than failed where no virtual server can start.
        VELMOR_SKIP_UNLESS(xvfb_.Started(), "Xvfb could not be started");
        ASSERT_TRUE(client_.Connected());
    }
    void StartSource() { ASSERT_TRUE(source_->Start(ScreenSourceOptions{}, sink_.Callbacks())); }
    // Runs after every test, whether or not the test started the source.
    void TearDown() override { source_->Stop(); }

    test::XvfbServer xvfb_{320, 240};
    test::X11TestClient client_;
    // Members are initialised in declaration order, so the server is up and the client connected
    // before the source is created. sink_ is destroyed first, after TearDown has stopped the
    // source whose callbacks point at it.
    std::unique_ptr<ScreenSource> source_ = CreateScreenSource();
    FrameSink sink_;
};

TEST_F(X11ScreenSourceTest, ReportsTheScreenAsMainDisplay) {
    auto display = source_->QueryCapturedDisplay();
    ASSERT_TRUE(display);
    // The one screen is reported as a display at 0,0 with the server's size of 320 by 240.
    EXPECT_EQ(*display, (DisplayGeometry{0, 0, 320, 240}));
}

TEST_F(X11ScreenSourceTest, DeliversDrawnPixelsOpaqueWithTheirDamage) {
    const PixelRect red{10, 20, 60, 50};
    const PixelRect blue{200, 100, 232, 164};
    // The whole root is painted black first, so every pixel checked as black below is known to be
    // black.
    client_.FillRoot(PixelRect::FromSize(320, 240), 0x000000);
    client_.FillRoot(red, 0xFF0000);
    client_.FillRoot(blue, 0x0000FF);
    StartSource();

    auto first = sink_.WaitFor([](const ScreenFrame&) { return true; });
    ASSERT_TRUE(first);
    ASSERT_EQ(first->width, 320);
    ASSERT_EQ(first->height, 240);
    EXPECT_GE(first->stride, 320 * 4);
    // The first frame counts the entire screen as changed.
    EXPECT_TRUE(ChangedCovers(*first, PixelRect::FromSize(320, 240)));
    // BGRA in memory, read as a little-endian word: 0xAARRGGBB.
    EXPECT_EQ(PixelAt(*first, 10, 20), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(*first, 59, 49), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(*first, 231, 163), 0xFF0000FFu);
    // Red spans columns 10 to 59 and rows 20 to 49, so 59,49 is red and 60,50, just outside it, is
    // black; alpha is 0xFF on every pixel.
    EXPECT_EQ(PixelAt(*first, 0, 0), 0xFF000000u);
    EXPECT_EQ(PixelAt(*first, 60, 50), 0xFF000000u);

    const PixelRect green{100, 150, 140, 170};
    client_.FillRoot(green, 0x00FF00);
    auto next = sink_.WaitFor(
        [](const ScreenFrame& frame) { return PixelAt(frame, 100, 150) == 0xFF00FF00u; });
    ASSERT_TRUE(next);
    EXPECT_TRUE(ChangedCovers(*next, green));
    // Red was drawn before the first frame, so only the green area counts as changed now.
    EXPECT_FALSE(ChangedCovers(*next, red)) << "only the new drawing counts as changed";
    EXPECT_EQ(PixelAt(*next, 139, 169), 0xFF00FF00u);
    EXPECT_EQ(PixelAt(*next, 10, 20), 0xFFFF0000u);
    // Capture times are in microseconds and must grow from one frame to the next.
    EXPECT_GT(next->captureTimeUs, first->captureTimeUs);
    // The first frame still shows what it captured: delivered pixels never change.
    EXPECT_EQ(PixelAt(*first, 100, 150), 0xFF000000u);
}

TEST_F(X11ScreenSourceTest, FollowsAScreenResize) {
    StartSource();
    ASSERT_TRUE(sink_.WaitFor([](const ScreenFrame&) { return true; }));

    ASSERT_TRUE(client_.ResizeScreen(200, 160));
    auto resized = sink_.WaitFor([](const ScreenFrame& frame) { return frame.width == 200; });
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->height, 160);
    // After the resize the whole new picture counts as changed, and the layout callback has fired
    // at least once.
    EXPECT_TRUE(ChangedCovers(*resized, PixelRect::FromSize(200, 160)));
    EXPECT_GT(sink_.LayoutChanges(), 0);
    client_.FillRoot(PixelRect::FromSize(200, 160), 0x336699);
    // The bottom-right pixel 199,159 shows that a frame of the new size reaches its last row and
    // column.
    auto repainted = sink_.WaitFor([](const ScreenFrame& frame) {
        return frame.width == 200 && PixelAt(frame, 199, 159) == 0xFF336699u;
    });
    EXPECT_TRUE(repainted);
}

// Pixels within `radius` of (x, y) that are not black.
int NonBlackAround(const ScreenFrame& frame, int x, int y, int radius = 12) {
    int count = 0;
    // The window spans y - radius to y + radius and x - radius to x + radius, with the upper ends
    // excluded and everything cut to the frame; with the default radius of 12 it is 24 by 24 away
    // from the edges.
    for (int row = std::max(0, y - radius); row < std::min(frame.height, y + radius); ++row) {
        for (int column = std::max(0, x - radius); column < std::min(frame.width, x + radius);
             ++column) {
            count += PixelAt(frame, column, row) != 0xFF000000u ? 1 : 0;
        }
    }
    return count;
}

TEST_F(X11ScreenSourceTest, DrawsThePointerOnlyWhenAsked) {
    // A window filling the screen carries the crosshair cursor, so the pointer has an image
    // wherever it is.
    client_.ShowWindowWithCursor(PixelRect::FromSize(320, 240), XC_crosshair);
    client_.WarpPointer(100, 100);
    StartSource();
    auto plain = sink_.WaitFor([](const ScreenFrame&) { return true; });
    ASSERT_TRUE(plain);
    EXPECT_EQ(NonBlackAround(*plain, 100, 100), 0) << "a source starts without the pointer";

    // The change shows up in later frames, so the wait skips frames until one has non-black pixels
    // near 100,100.
    source_->SetShowsCursor(true);
    auto withPointer =
        sink_.WaitFor([](const ScreenFrame& frame) { return NonBlackAround(frame, 100, 100) > 0; });
    ASSERT_TRUE(withPointer);

    client_.WarpPointer(200, 150);
    auto moved =
        sink_.WaitFor([](const ScreenFrame& frame) { return NonBlackAround(frame, 200, 150) > 0; });
    ASSERT_TRUE(moved);
    // After the warp the old spot is black again. Both 4 by 4 areas, old and new, must be marked
    // changed, because taking the pointer's image away is a change too.
    EXPECT_EQ(NonBlackAround(*moved, 100, 100), 0);
    EXPECT_TRUE(ChangedCovers(*moved, {98, 98, 102, 102})) << "where the pointer was";
    EXPECT_TRUE(ChangedCovers(*moved, {198, 148, 202, 152})) << "where it is now";

    source_->SetShowsCursor(false);
    auto hidden = sink_.WaitFor(
        [](const ScreenFrame& frame) { return NonBlackAround(frame, 200, 150) == 0; });
    EXPECT_TRUE(hidden);
}

std::vector<uint8_t> FramePixels(const ScreenFrame& frame) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < frame.height; ++y) {
        // Each row adds width times 4 bytes, leaving out any padding between the row width and the
        // stride, so frames with different strides compare equal.
        pixels.insert(pixels.end(), frame.Row(y), frame.Row(y) + std::size_t(frame.width) * 4);
    }
    return pixels;
}

// Reads until the grabber reports the change the client just drew.
std::optional<ScreenFrame> GrabChangeWithPointer(X11ScreenGrabber& grabber, bool withPointer) {
    // Makes up to 100 tries 5 milliseconds apart, about half a second in all. A grab that does not
    // succeed ends the search at once; a successful grab without pixels means nothing has changed
    // yet.
    for (int attempt = 0; attempt < 100; ++attempt) {
        ScreenFrame frame;
        if (grabber.Grab(frame, withPointer) != CaptureResult::kSuccess) {
            return std::nullopt;
        }
        if (frame.pixels) {
            return frame;
        }
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

std::optional<ScreenFrame> GrabChange(X11ScreenGrabber& grabber) {
    return GrabChangeWithPointer(grabber, false);
}

// Only damaged rows are read from the server, so a row the damage missed would keep
// an old picture: after scattered drawing every frame must still equal the screen.
TEST(X11ScreenGrabberTest, FramesStayExactWhileOnlyDamagedRowsAreRead) {
    test::XvfbServer xvfb(320, 240);
    VELMOR_SKIP_UNLESS(xvfb.Started(), "Xvfb could not be started");
    test::X11TestClient client;
    ASSERT_TRUE(client.Connected());
    auto grabber = X11ScreenGrabber::Create();
    ASSERT_TRUE(grabber);
    ASSERT_TRUE(GrabChange(**grabber));
    // A fixed seed makes the fills the same on every run, so a failing step can be reproduced.
    uint32_t seed = 12345;
    auto next = [&seed](int bound) {
        seed = seed * 1103515245u + 12345u;
        // The seed's bits above the lowest 8 are taken modulo bound, giving 0 to bound - 1.
        return int((seed >> 8) % uint32_t(bound));
    };
    for (int step = 0; step < 40; ++step) {
        const int left = next(300), top = next(220);
        // Left below 300 plus a width of 1 to 20 keeps right at most 319, and top below 220 plus a
        // height of 1 to 20 keeps bottom at most 239, inside 320 by 240. The colour is the seed's
        // low 24 bits.
        client.FillRoot({left, top, left + 1 + next(20), top + 1 + next(20)}, seed & 0xFFFFFF);
        auto frame = GrabChange(**grabber);
        ASSERT_TRUE(frame) << "step " << step;
        // The whole frame is compared after every fill, so rows outside the latest damage must
        // still hold the right picture.
        ASSERT_EQ(FramePixels(*frame), test::ReadScreenPixels(320, 240)) << "step " << step;
    }
}

// What the screen shows at the pointer's place, as a frame drawn with the pointer
// shows it: the screen read back with the pointer's image drawn over.
std::vector<uint8_t> ScreenWithPointer(int width, int height) {
    std::vector<uint8_t> screen = test::ReadScreenPixels(width, height);
    auto source = CreateCursorSource();
    // An empty result, returned when the pointer or its image cannot be read, makes the test's
    // comparison fail rather than pass.
    if (!source) {
        return {};
    }
    auto image = (*source)->CurrentImage();
    auto location = (*source)->Location();
    if (!image || !location) {
        return {};
    }
    // The image is offset by its hotspot so that the hotspot lands on the pointer's location.
    DrawCursorOver(screen.data(), std::size_t(width) * 4, width, height, *image,
                   location->x - image->hotX, location->y - image->hotY);
    return screen;
}

// Only the damaged rectangles are read, into a kept picture, and a reused frame buffer is
// brought up to date from it where it changed since the frame it held. After many small
// changes in bursts, with frames held back so buffers come back after a few frames or
// many, every frame must equal the screen and a frame held back must not change.
TEST(X11ScreenGrabberTest, FramesStayExactAfterManySmallChangesWithBuffersReused) {
    constexpr int kWidth = 320, kHeight = 240;
    test::XvfbServer xvfb(kWidth, kHeight);
    VELMOR_SKIP_UNLESS(xvfb.Started(), "Xvfb could not be started");
    test::X11TestClient client;
    ASSERT_TRUE(client.Connected());
    auto grabber = X11ScreenGrabber::Create();
    ASSERT_TRUE(grabber);
    uint32_t seed = 977;
    auto next = [&seed](int bound) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(bound));
    };
    struct Held {
        ScreenFrame frame;
        std::vector<uint8_t> pixels;
    };
    std::deque<Held> held;
    for (int step = 0; step < 300; ++step) {
        // The first 150 steps grab without the pointer and the rest with it, warping it on about
        // one step in four.
        const bool withPointer = step >= 150;
        if (withPointer && next(4) == 0) {
            client.WarpPointer(next(kWidth), next(kHeight));
        }
        // A burst of one to six fills: glyph-sized, some side by side, some apart.
        const int fills = 1 + next(6);
        int left = next(kWidth - 40), top = next(kHeight - 30);
        for (int fill = 0; fill < fills; ++fill) {
            const bool besideTheLast = next(2) == 0;
            // A fill beside the last moves 9 pixels right on the same row, held at most 10 pixels
            // from the right edge.
            left = besideTheLast ? std::min(left + 9, kWidth - 10) : next(kWidth - 10);
            top = besideTheLast ? top : next(kHeight - 20);
            // Widths of 1 to 9 and heights of 1 to 18 keep every fill on the screen: right is at
            // most 310 + 9 = 319, and bottom is at most 219 + 18 = 237.
            client.FillRoot({left, top, left + 1 + next(9), top + 1 + next(18)}, seed & 0xFFFFFF);
        }
        auto frame = GrabChangeWithPointer(**grabber, withPointer);
        ASSERT_TRUE(frame) << "step " << step;
        // The expected picture is read right after the grab, with the pointer drawn over it in the
        // later steps.
        const std::vector<uint8_t> expected = withPointer ? ScreenWithPointer(kWidth, kHeight)
                                                          : test::ReadScreenPixels(kWidth, kHeight);
        ASSERT_EQ(FramePixels(*frame), expected) << "step " << step;
        // Held back for 0 to 12 frames; each must still show what it showed.
        if (next(3) != 0) {
            held.push_back({*frame, expected});
        }
        // The oldest held frame is released once more than 12 are held, or by chance. Each is
        // checked just before release, after the grabber has produced further frames since it was
        // taken.
        while (!held.empty() && (held.size() > 12 || next(4) == 0)) {
            ASSERT_EQ(FramePixels(held.front().frame), held.front().pixels) << "step " << step;
            held.pop_front();
        }
    }
}

TEST(X11ScreenGrabberTest, ReadsDamageNearbyAsOneRectangleAndFarApartAsSeveral) {
    const PixelRect screen = PixelRect::FromSize(1920, 1080);
    // Builds a region from a list of rectangles, dropping any empty ones the way Add does.
    auto region = [](std::initializer_list<PixelRect> rects) {
        PixelRegion r;
        for (const PixelRect& rect : rects) {
            r.Add(rect);
        }
        return r;
    };
    const struct {
        const char* name;
        PixelRegion damage;
        std::vector<PixelRect> reads;
    } cases[] = {
        {"nothing", region({}), {}},
        {"glyphs side by side",
         region({{100, 50, 109, 68}, {109, 50, 118, 68}}),
         {{100, 50, 118, 68}}},
        {"opposite corners",
         region({{0, 0, 10, 10}, {1900, 1060, 1920, 1080}}),
         {{0, 0, 10, 10}, {1900, 1060, 1920, 1080}}},
        {"clipped to the screen",
         region({{1910, 1070, 1990, 1100}, {-5, -5, 0, 10}}),
         {{1910, 1070, 1920, 1080}}},
    };
    for (const auto& c : cases) {
        // DamageReads turns damage into the rectangles read from the server. Glyphs side by side
        // merge into one read, opposite corners stay separate, and parts beyond the screen are cut
        // off, so a rectangle wholly outside it drops out.
        EXPECT_EQ(DamageReads(c.damage, screen), c.reads) << c.name;
    }
    // Very many rectangles are one read of their bounds.
    PixelRegion dots;
    for (int i = 0; i < 100; ++i) {
        dots.Add({i * 19, i * 10, i * 19 + 1, i * 10 + 1});
    }
    // For i = 99 the last dot sits at 1881,990, so the bounds end one past it at 1882 and 991.
    EXPECT_EQ(DamageReads(dots, screen), (std::vector<PixelRect>{{0, 0, 1882, 991}}));
}

TEST(X11ScreenGrabberTest, CapturesAVeryLargeDisplayScaledDown) {
    test::XvfbServer xvfb(3840, 2400);
    VELMOR_SKIP_UNLESS(xvfb.Started(), "Xvfb could not be started");
    test::X11TestClient client;
    ASSERT_TRUE(client.Connected());
    client.FillRoot(PixelRect::FromSize(3840, 2400), 0x204060);
    client.FillRoot({1000, 700, 1800, 1300}, 0xF0C020);
    auto grabber = X11ScreenGrabber::Create();
    ASSERT_TRUE(grabber);
    // 3840 by 2400 is captured at 3072 by 1920, four fifths on each side.
    EXPECT_EQ((*grabber)->CaptureSize(), (PixelSize{3072, 1920}));

    auto expectScaledScreen = [&](const ScreenFrame& frame) {
        ASSERT_EQ(frame.width, 3072);
        ASSERT_EQ(frame.height, 1920);
        const auto screen = test::ReadScreenPixels(3840, 2400);
        std::vector<uint8_t> scaled(std::size_t(3072) * 1920 * 4);
        // The expected frame is the screen read back and box-scaled by libyuv to the capture size.
        libyuv::ARGBScale(screen.data(), 3840 * 4, 3840, 2400, scaled.data(), 3072 * 4, 3072, 1920,
                          libyuv::kFilterBox);
        // The box filter's rounding can take an opaque 255 to 254: capture frames are
        // opaque, so alpha is forced after scaling.
        CopyPixelsOpaque(scaled.data(), 3072 * 4, scaled.data(), 3072 * 4, 3072, 1920);
        // Using EXPECT_TRUE on the comparison keeps a mismatch from printing two vectors of about
        // 23 million bytes each.
        EXPECT_TRUE(FramePixels(frame) == scaled);
    };
    auto first = GrabChange(**grabber);
    ASSERT_TRUE(first);
    expectScaledScreen(*first);

    // A small change is reported where it lands in the smaller picture.
    client.FillRoot({3000, 2000, 3010, 2010}, 0xFFFFFF);
    auto changed = GrabChange(**grabber);
    ASSERT_TRUE(changed);
    expectScaledScreen(*changed);
    // The white square from 3000,2000 to 3010,2010 scales by four fifths to 2400,1600 to
    // 2408,1608.
    EXPECT_TRUE(ChangedCovers(*changed, {2400, 1600, 2408, 1608}));
    // The untouched top-left corner is not reported as changed.
    EXPECT_FALSE(ChangedCovers(*changed, {0, 0, 8, 8}));
}

TEST(CursorDrawingTest, BlendsPremultipliedPixelsAndClipsAtTheEdges) {
    // A 3x2 picture of opaque grey 0x80.
    std::vector<uint8_t> picture(3 * 2 * 4, 0x80);
    // Bytes are blue, green, red and alpha, so every fourth byte from index 3 on is alpha.
    for (std::size_t i = 3; i < picture.size(); i += 4) {
        picture[i] = 0xFF;
    }
    CursorImage cursor;
    cursor.width = cursor.height = 2;
    cursor.pixels = {
        0x10, 0x10, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // opaque dark grey, opaque white
        0x40, 0x20, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,  // half transparent, transparent
    };
    // At x = -1 only the cursor's right column lands, on column 0: opaque white on top and fully
    // transparent below, which leaves that grey pixel unchanged.
    DrawCursorOver(picture.data(), 3 * 4, 3, 2, cursor, -1, 0);  // left column cut off
    const std::vector<uint8_t> expected{
        0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0xFF, 0x80, 0x80, 0x80, 0xFF,
        0x80, 0x80, 0x80, 0xFF, 0x80, 0x80, 0x80, 0xFF, 0x80, 0x80, 0x80, 0xFF,
    };
    EXPECT_EQ(picture, expected);

    // At x = 2 only the left column lands, on column 2. Its opaque top pixel replaces the grey
    // outright. The half-transparent bottom pixel adds its premultiplied colour to the grey scaled
    // by one minus its alpha.
    DrawCursorOver(picture.data(), 3 * 4, 3, 2, cursor, 2, 0);  // right column cut off
    EXPECT_EQ(std::vector<uint8_t>(picture.begin() + 8, picture.begin() + 12),
              (std::vector<uint8_t>{0x10, 0x10, 0x10, 0xFF}));
    // 0x40, 0x20, 0x00 plus 127/255 of the grey underneath.
    EXPECT_EQ(std::vector<uint8_t>(picture.begin() + 20, picture.end()),
              (std::vector<uint8_t>{0x80, 0x60, 0x40, 0xFF}));
}

TEST(X11ScreenSourceLossTest, ReportsTheLostServerAndStopsCleanly) {
    std::optional<test::XvfbServer> xvfb(std::in_place, 160, 120);
    VELMOR_SKIP_UNLESS(xvfb->Started(), "Xvfb could not be started");
    FrameSink sink;
    auto source = CreateScreenSource();
    ASSERT_TRUE(source->Start(ScreenSourceOptions{}, sink.Callbacks()));
    ASSERT_TRUE(sink.WaitFor([](const ScreenFrame&) { return true; }));

    // Destroying the server while frames flow must lead to the stop callback, and WaitForStop
    // waits only up to the hang limit for it.
    xvfb.reset();
    auto reason = sink.WaitForStop();
    ASSERT_TRUE(reason);
    // The reason must say that the server was lost.
    EXPECT_NE(reason->find("lost"), std::string::npos) << *reason;
    // Stop must still return after the source has already stopped on its own.
    source->Stop();
}

TEST(X11ScreenSourceLossTest, StartFailsWithoutADisplay) {
    // DISPLAY names a display that no server answers.
    test::ScopedEnv noDisplay("DISPLAY", ":239");
    auto source = CreateScreenSource();
    EXPECT_FALSE(source->Reachable());
    EXPECT_FALSE(source->QueryCapturedDisplay());
    // Start fails even with empty callbacks, because there is nothing to connect to.
    EXPECT_FALSE(source->Start(ScreenSourceOptions{}, {}));
}

}  // namespace
}  // namespace velmor::platform
