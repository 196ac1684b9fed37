/*
 * Drives the viewer's frame decoder with frames built the way a host writes them. It then checks
 * the picture presented, the keyframe requests sent, and the gate that holds deltas. Frames come
 * from the fixtures' TileFrame and WholeKeyframe, or from ZstdWriter for the compressed stream,
 * and reach DecodeAndRenderFrame through Feed; a RecordingSession captures each present and
 * request. A ManualClock replaces time wherever the once-a-second limit on requests matters. Cases
 * cover size limits, gating around keyframes, catch-up skipping, damaged input, zstd stream
 * priming, half-size keyframes, random tile deltas and keyframes without pixels.
 */
#include "viewer/viewer_decode_session.h"

#include <lz4.h>
#include <zstd.h>

#include <random>

#include <gtest/gtest.h>

#include "codec/dpcm_codec.h"
#include "codec/pixel_converters.h"
#include "platform/clock.h"
#include "tests/support/log_capture.h"
#include "tests/viewer/viewer_fixtures.h"

namespace velmor {
namespace {

using test::HeaderFor;
using test::Picture;
using test::RecordingSession;
using test::WireFrame;

// One solid record per listed tile of a picture; the host's reference is updated alike.
std::vector<uint8_t> SolidRecords(Picture& reference, std::initializer_list<uint32_t> tiles,
                                  uint8_t shade) {
    std::vector<uint8_t> payload;
    // Tiles are 32 pixels square and counted row by row, with columns rounded up. Width 96 gives 3
    // columns, so tile 4 starts at (32, 32).
    const uint32_t columns = (reference.width + 31) / 32;
    for (uint32_t index : tiles) {
        const uint32_t x = index % columns * 32, y = index / columns * 32;
        // Edge tiles are clipped to the picture, so a 77-wide picture's last column is 13 pixels
        // wide.
        const uint32_t w = std::min(32u, reference.width - x);
        const uint32_t h = std::min(32u, reference.height - y);
        // Colour depends on shade and the tile index's low byte, so neighbouring tiles differ;
        // alpha stays 255.
        const uint8_t colour[4] = {shade, uint8_t(shade + 1), uint8_t(index), 255};
        AppendTileRecord(
            payload, {uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h), TileMode::Solid, 0, 0},
            colour);
        // The same colour is written into the reference, so presented pixels can be compared
        // against it.
        for (uint32_t r = 0; r < h; ++r) {
            for (uint32_t c = 0; c < w; ++c) {
                std::memcpy(reference.At(x + c, y + r), colour, 4);
            }
        }
    }
    return payload;
}

// The session's zstd stream as a host that enables it would write it.
class ZstdWriter {
  public:
    // One compression context lives across frames, so each continuation frame depends on the ones
    // before it.
    ZstdWriter() : context_(ZSTD_createCCtx()) {}
    ~ZstdWriter() { ZSTD_freeCCtx(context_); }

    WireFrame Frame(FrameHeader header, std::span<const uint8_t> raw, bool reset) {
        if (reset) {
            // A session-only reset starts a new stream; the header then carries ZstdReset so the
            // decoder starts afresh too.
            ZSTD_CCtx_reset(context_, ZSTD_reset_session_only);
        }
        // Compress bound plus slack, so one flush call always fits.
        std::vector<uint8_t> wire(ZSTD_compressBound(raw.size()) + 64);
        ZSTD_inBuffer in{raw.data(), raw.size(), 0};
        ZSTD_outBuffer out{wire.data(), wire.size(), 0};
        // With ZSTD_e_flush, a return of 0 means all input was consumed and flushed; anything else
        // would leave the frame cut short.
        EXPECT_EQ(ZSTD_compressStream2(context_, &out, &in, ZSTD_e_flush), 0u);
        wire.resize(out.pos);
        // Sizes and compression flags are set after compressing, overriding whatever the caller's
        // header held.
        header.rawSize = static_cast<uint32_t>(raw.size());
        header.wireSize = static_cast<uint32_t>(wire.size());
        header.compression = ZstdStream | (reset ? ZstdReset : 0);
        return {header, wire};
    }

  private:
    // Owned by the writer and freed by the destructor.
    ZSTD_CCtx* context_;
};

TEST(ViewerDecodeSession, RefusesInsaneDimensionsAndSizes) {
    struct Case {
        uint32_t width, height, wire;
        bool accepted;
    };
    // 16384 wide is accepted and 16385 refused, and a zero side is refused. 4097 square is refused
    // though each side is far below 16384, so the area is bounded too. A wire size of exactly 64
    // MiB passes and one byte more fails.
    const Case cases[] = {{16384, 1024, 0, true},    {16385, 1, 0, false},
                          {0, 100, 0, false},        {4097, 4097, 0, false},
                          {64, 64, 64u << 20, true}, {64, 64, (64u << 20) + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " wire " << c.wire);
        test::LogCapture log;
        RecordingSession session;
        ViewerDecodeSession decoder(&session);
        FrameHeader header = HeaderFor(c.width, c.height, 7, 1, false);
        header.wireSize = c.wire;
        decoder.DecodeAndRenderFrame(header, nullptr, true);
        // Width() stays 0 for a refused header, and each refusal logs exactly one line containing
        // "insane".
        EXPECT_EQ(decoder.Width(), c.accepted ? c.width : 0u);
        EXPECT_EQ(log.CountAfterFlush("insane"), c.accepted ? 0 : 1);
    }
}

TEST(ViewerDecodeSession, DeltasBeforeTheFirstKeyframeAreHeldAndAKeyframeIsRequested) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    test::LogCapture log;
    RecordingSession session;
    ViewerDecodeSession decoder(&session);
    Picture reference(96, 64);
    // The first frame is a delta with no base picture. It is held, the gate closes, and one
    // keyframe request goes out.
    test::Feed(decoder,
               test::TileFrame(HeaderFor(96, 64, 1, 5, false), SolidRecords(reference, {0}, 9)));
    EXPECT_EQ(decoder.HeldDeltas(), 1u);
    EXPECT_TRUE(decoder.GateClosed());
    EXPECT_EQ(session.keyframeRequests, 1);
    EXPECT_FALSE(session.pictureReady);

    // A second refused delta within the second is held without another request.
    test::Feed(decoder,
               test::TileFrame(HeaderFor(96, 64, 2, 6, false), SolidRecords(reference, {1}, 9)));
    EXPECT_EQ(session.keyframeRequests, 1);
    // A full second later, the next held delta may ask again.
    clock.AdvanceMs(1000);
    test::Feed(decoder,
               test::TileFrame(HeaderFor(96, 64, 3, 7, false), SolidRecords(reference, {2}, 9)));
    EXPECT_EQ(session.keyframeRequests, 2);

    const Picture keyframe = test::NoisePicture(96, 64, 3);
    // The keyframe opens the gate and is presented as sent. The held deltas are counted in the
    // resync line but never drawn over it.
    test::Feed(decoder, test::WholeKeyframe(keyframe, 4, 8));
    EXPECT_FALSE(decoder.GateClosed());
    EXPECT_TRUE(session.pictureReady);
    EXPECT_TRUE(log.WaitFor("ClientDecodeSession: resynced - 3 delta(s) held while diverged."));
    EXPECT_EQ(session.presented, keyframe.pixels);
}

// The receive loop fell behind: nothing is asked for then, and every picture read
// meanwhile, a keyframe too, is skipped undecoded. Once caught up a keyframe is asked for
// at once, even within a second of the last request, naming the last frame the picture
// holds whole, and the picture goes on from it.
TEST(ViewerDecodeSession, CatchingUpSkipsEveryPictureAndAsksForAKeyframeOnceCaughtUp) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    RecordingSession session;
    ViewerDecodeSession decoder(&session);
    const Picture first = test::NoisePicture(96, 64, 1);
    test::Feed(decoder, test::WholeKeyframe(first, 1, 1));
    ASSERT_FALSE(decoder.GateClosed());

    // Entering catch-up sends no request by itself.
    decoder.SetCatchingUp(true);
    EXPECT_EQ(session.keyframeRequests, 0);
    Picture reference = first;
    test::Feed(decoder,
               test::TileFrame(HeaderFor(96, 64, 2, 2, false), SolidRecords(reference, {0}, 9)));
    // A keyframe read during catch-up is skipped like the deltas and counted among the held
    // frames.
    test::Feed(decoder, test::WholeKeyframe(test::NoisePicture(96, 64, 2), 3, 3));
    test::Feed(decoder,
               test::TileFrame(HeaderFor(96, 64, 4, 4, false), SolidRecords(reference, {1}, 9)));
    // Three held: two deltas and the skipped keyframe.
    EXPECT_EQ(decoder.HeldDeltas(), 3u);
    EXPECT_EQ(session.keyframeRequests, 0);
    EXPECT_TRUE(decoder.GateClosed());
    EXPECT_EQ(session.presented, first.pixels);

    // Leaving catch-up asks for a keyframe at once.
    decoder.SetCatchingUp(false);
    EXPECT_EQ(session.keyframeRequests, 1);
    EXPECT_EQ(session.lastIntactThrough, 1u) << "frames 2 to 4 were skipped";
    // A delta before the keyframe is held, and the picture still holds frame 1 whole.
    clock.AdvanceMs(1000);
    test::Feed(decoder,
               test::TileFrame(HeaderFor(96, 64, 5, 5, false), SolidRecords(reference, {3}, 9)));
    EXPECT_EQ(session.keyframeRequests, 2);
    EXPECT_EQ(session.lastIntactThrough, 1u);
    const Picture third = test::NoisePicture(96, 64, 3);
    test::Feed(decoder, test::WholeKeyframe(third, 6, 6));
    // Frame 7's tile is drawn over the new keyframe, so the reference follows the keyframe before
    // the delta is built.
    reference = third;
    test::Feed(decoder,
               test::TileFrame(HeaderFor(96, 64, 7, 7, false), SolidRecords(reference, {2}, 9)));
    EXPECT_EQ(session.presented, reference.pixels);

    // Within the second of the last request, and still asked for.
    decoder.SetCatchingUp(true);
    // Frame 7 was the last frame drawn, so it is named, and the gate closes until the host
    // answers.
    decoder.SetCatchingUp(false);
    EXPECT_EQ(session.keyframeRequests, 3);
    EXPECT_EQ(session.lastIntactThrough, 7u);
    EXPECT_TRUE(decoder.GateClosed());
}

TEST(ViewerDecodeSession, DamagedFramesLeaveThePictureAndAskForAKeyframe) {
    const Picture base = test::NoisePicture(64, 64, 5);
    Picture reference = base;
    const std::vector<uint8_t> records = SolidRecords(reference, {0, 1, 2, 3}, 40);

    WireFrame lz4 = test::TileFrame(HeaderFor(64, 64, 2, 11, false), records);
    // Confirms compression happened, so the 0xFF fill below hits LZ4 data rather than stored
    // bytes.
    ASSERT_LT(lz4.header.wireSize, lz4.header.rawSize);  // an LZ4 block
    WireFrame badLz4 = lz4;
    // A block of 0xFF bytes cannot decode.
    badLz4.wire.assign(badLz4.wire.size(), 0xFF);
    WireFrame shortLz4 = lz4;
    // Announced raw size is 10 bytes larger than the block decodes to.
    shortLz4.header.rawSize += 10;
    WireFrame truncated = test::TileFrame(HeaderFor(64, 64, 2, 11, false), records);
    // Claims five records while the payload holds four.
    truncated.header.recordCount += 1;  // one more record than the payload holds
    // Dropping the last two bytes cuts the fourth record short. It is sent stored, so raw and wire
    // sizes both equal the cut length.
    std::vector<uint8_t> cut(records.begin(), records.end() - 2);
    WireFrame cutRecord{HeaderFor(64, 64, 2, 11, false), cut};
    cutRecord.header.recordCount = 4;
    cutRecord.header.rawSize = cutRecord.header.wireSize = static_cast<uint32_t>(cut.size());
    std::vector<uint8_t> outside;
    // A 25-wide tile at x 40 ends at 65, past the 64-pixel picture.
    AppendTileRecord(outside, {40, 0, 25, 8, TileMode::Raw, 0, 0},
                     std::vector<uint8_t>(25 * 8 * 4, 1));
    WireFrame outOfBounds = test::TileFrame(HeaderFor(64, 64, 2, 11, false), outside);

    const struct {
        const char* name;
        const WireFrame& frame;
        const char* logged;
        // Record-level failures surface after earlier tiles were applied, so the picture is
        // compared only for frames refused as a whole.
        bool picturePartlyChanged;
    } cases[] = {
        {"corrupt LZ4", badLz4, "LZ4 decode failed", false},
        {"LZ4 shorter than announced", shortLz4, "does not match advertised raw size", false},
        {"fewer records than announced", truncated, "UNACCOUNTED=1", true},
        {"record cut short", cutRecord, "truncated tile stream at tile 3 of 4", true},
        {"record outside the picture", outOfBounds, "rejected out-of-bounds tile (40,0) 25x8",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        RecordingSession session;
        ViewerDecodeSession decoder(&session);
        // Each case starts from a whole keyframe of base, so the damage is the only divergence.
        test::Feed(decoder, test::WholeKeyframe(base, 1, 10));
        test::Feed(decoder, c.frame);
        EXPECT_TRUE(log.WaitFor(c.logged));
        EXPECT_TRUE(decoder.GateClosed());
        EXPECT_EQ(session.keyframeRequests, 1);
        EXPECT_EQ(session.lastIntactThrough, kNoFrameIntact) << "only the whole picture helps";
        if (!c.picturePartlyChanged) {
            EXPECT_EQ(decoder.HostImage(), base.pixels);
        }
        // Deltas stay held until the host's keyframe restores the picture.
        Picture after = base;
        test::Feed(decoder,
                   test::TileFrame(HeaderFor(64, 64, 3, 12, false), SolidRecords(after, {0}, 1)));
        EXPECT_EQ(decoder.HeldDeltas(), 1u);
        // The keyframe carries after, which already includes the held delta's tile, so the
        // presented picture must equal it.
        test::Feed(decoder, test::WholeKeyframe(after, 4, 13));
        EXPECT_EQ(session.presented, after.pixels);
    }
}

TEST(ViewerDecodeSession, ZstdStreamNeedsItsResetAndResynchronisesWhenDamaged) {
    const Picture keyframe = test::NoisePicture(64, 32, 6);
    ZstdWriter writer;
    RecordingSession session;
    ViewerDecodeSession decoder(&session);

    // A continuation before any reset is dropped without a request.
    test::Feed(decoder, writer.Frame(HeaderFor(64, 32, 1, 1, true), keyframe.pixels, false));
    EXPECT_EQ(decoder.ZstdUnprimedDrops(), 1u);
    EXPECT_EQ(session.keyframeRequests, 0);
    EXPECT_EQ(decoder.Width(), 64u);

    // With the reset flag the decoder starts the stream and presents the keyframe.
    test::Feed(decoder, writer.Frame(HeaderFor(64, 32, 2, 2, true), keyframe.pixels, true));
    EXPECT_EQ(session.presented, keyframe.pixels);
    Picture reference = keyframe;
    const auto records = SolidRecords(reference, {1}, 3);
    FrameHeader delta = HeaderFor(64, 32, 3, 3, false);
    // Record count is set by hand because writer.Frame does not count records.
    delta.recordCount = 1;
    test::Feed(decoder, writer.Frame(delta, records, false));
    EXPECT_EQ(session.presented, reference.pixels);

    test::LogCapture log;
    WireFrame damaged = writer.Frame(delta, records, false);
    // Flips one middle byte and drops the last, lowering the header's wire size to match, so only
    // the content is wrong.
    damaged.wire[damaged.wire.size() / 2] ^= 0x5A;
    damaged.wire.resize(damaged.wire.size() - 1);
    damaged.header.wireSize -= 1;
    test::Feed(decoder, damaged);
    EXPECT_TRUE(log.WaitFor("resetting the stream."));
    EXPECT_EQ(session.keyframeRequests, 1);
    EXPECT_TRUE(decoder.GateClosed());
    // The failed delta leaves the shown picture untouched.
    EXPECT_EQ(decoder.HostImage(), reference.pixels);
}

TEST(ViewerDecodeSession, LowBandwidthKeyframeIsUpsampledFromHalfSize) {
    // 67x45 gives a 33x22 half picture, so upsampling must also fill an odd row and column.
    for (const auto& [width, height] : {std::pair{96u, 64u}, std::pair{67u, 45u}}) {
        SCOPED_TRACE(width);
        const Picture half = test::NoisePicture(width / 2, height / 2, 8);
        // Sized for the full frame by LowBandwidthKeyframeBytes, while the YUV data is written at
        // half size.
        std::vector<uint8_t> yuv(LowBandwidthKeyframeBytes(width, height));
        RgbToYuv420(half.pixels.data(), int(width / 2), int(height / 2), int(width / 2 * 4),
                    yuv.data());
        // The expected pixels take the same path the decoder must: YUV back to RGB at half size,
        // then doubled. Comparing with the raw noise would fail on conversion loss.
        Picture halfRgb(width / 2, height / 2);
        Yuv420ToRgb(yuv.data(), int(width / 2), int(height / 2), halfRgb.pixels.data(),
                    int(width / 2 * 4));
        Picture expected(width, height);
        Upsample2xRgba(halfRgb.pixels.data(), int(width / 2), int(height / 2),
                       expected.pixels.data(), int(width), int(height));

        RecordingSession session;
        ViewerDecodeSession decoder(&session);
        FrameHeader header = HeaderFor(width, height, 1, 1, true);
        header.kind = FrameKind::LowBandwidthKeyframe;
        test::Feed(decoder, test::Finish(header, yuv));
        EXPECT_EQ(session.presented, expected.pixels);
        EXPECT_FALSE(decoder.GateClosed());

        // One byte short of the picture is refused.
        yuv.pop_back();
        test::LogCapture log;
        test::Feed(decoder, test::Finish(header, yuv));
        EXPECT_TRUE(log.WaitFor("rejected short lowbw keyframe"));
    }
}

// A host's session as a sequence of pictures: keyframes, then deltas of random tiles in
// random modes, on sizes that do not fill whole tiles.
TEST(ViewerDecodeSession, PresentedPictureFollowsTheHostOnOddAndLargeSizes) {
    // 1680x1050 ends in a 16x26 corner tile; 1x1 is a single one-pixel tile.
    for (const auto& [width, height] :
         {std::pair{1680u, 1050u}, std::pair{77u, 33u}, std::pair{1u, 1u}, std::pair{33u, 97u}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        RecordingSession session;
        ViewerDecodeSession decoder(&session);
        Picture reference = test::NoisePicture(width, height, width);
        test::Feed(decoder, test::WholeKeyframe(reference, 1, 1));
        // Seeded from the height, so each size replays the same sequence.
        std::mt19937 random(height);
        const uint32_t columns = (width + 31) / 32, rows = (height + 31) / 32;
        for (uint64_t frame = 2; frame < 8; ++frame) {
            std::vector<uint8_t> payload;
            for (int n = 0; n < 12; ++n) {
                // A tile may repeat within a frame. The reference is pasted in record order, so
                // the later record wins in both pictures.
                const uint32_t tile = random() % (columns * rows);
                const uint32_t x = tile % columns * 32, y = tile / columns * 32;
                const uint32_t w = std::min(32u, width - x), h = std::min(32u, height - y);
                const Picture fresh = test::NoisePicture(w, h, random());
                if (random() % 2 == 0) {
                    // A full tile is 4096 raw bytes. When DPCM returns 0 bytes, the tile falls
                    // through to a raw record.
                    std::vector<uint8_t> coded(8192);
                    coded.resize(codec::DpcmCodec::EncodeTile(fresh.pixels.data(), int(w), int(h),
                                                              int(w * 4), 0, coded.data(),
                                                              coded.size()));
                    if (!coded.empty()) {
                        AppendTileRecord(payload,
                                         {uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h),
                                          TileMode::Dpcm, 0, 0},
                                         coded);
                        reference.Paste(x, y, w, h, fresh.pixels.data());
                        continue;
                    }
                }
                AppendTileRecord(
                    payload,
                    {uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h), TileMode::Raw, 0, 0},
                    fresh.pixels);
                reference.Paste(x, y, w, h, fresh.pixels.data());
            }
            test::Feed(decoder,
                       test::TileFrame(HeaderFor(width, height, frame, frame, false), payload));
            // Must match exactly after every frame; the count of differing bytes shows how far off
            // a failure is.
            ASSERT_EQ(test::DifferingBytes(session.presented, reference.pixels), 0u);
        }
        // Tile deltas on an intact picture never lose it, so no keyframe is asked for.
        EXPECT_EQ(session.keyframeRequests, 0);
    }
}

TEST(ViewerDecodeSession, PixellessKeyframesOpenTheGateWithoutRendering) {
    RecordingSession session;
    ViewerDecodeSession decoder(&session);
    FrameHeader videoPlane = HeaderFor(100, 40, 1, 50, true);
    videoPlane.kind = FrameKind::VideoPlaneKeyframe;
    // Null data: this kind carries no pixels, yet it opens the gate and sets MaxGen to its
    // generation without presenting.
    decoder.DecodeAndRenderFrame(videoPlane, nullptr, true);
    EXPECT_FALSE(decoder.GateClosed());
    EXPECT_EQ(decoder.MaxGen(), 50u);
    EXPECT_EQ(session.presentCount, 0);

    FrameHeader hevc = HeaderFor(100, 40, 2, 60, true);
    hevc.kind = FrameKind::FullFrameHevcKeyframe;
    decoder.DecodeAndRenderFrame(hevc, nullptr, true);
    // 100x40 rounds up to 4 by 2 tiles of 32.
    EXPECT_EQ(decoder.GridColumns(), 4u);
    EXPECT_EQ(decoder.GridRows(), 2u);
    // Every tile takes the keyframe's video generation and holds no exact pixels.
    for (const TilePlaneState& tile : decoder.TilesCopy()) {
        EXPECT_FALSE(tile.exactIsNewest);
        EXPECT_EQ(tile.videoGeneration, 60u);
        EXPECT_EQ(tile.exactGeneration, 0u);
    }
    // No picture is marked ready, since nothing was drawn.
    EXPECT_FALSE(session.pictureReady);
}

// A video plane keyframe answers the requests that reached the host before it, another
// guest's too: the gate opens only on one that sets right all this picture lacks, and
// this picture's own request stands meanwhile, asked for no more often than before.
TEST(ViewerDecodeSession, AVideoPlaneKeyframeOpensTheGateOnlyWhenItRepairsAllThePictureLacks) {
    const auto videoPlaneKeyframe = [](uint64_t sequence, uint16_t repairSpan) {
        FrameHeader header = HeaderFor(96, 64, sequence, sequence, true);
        header.kind = FrameKind::VideoPlaneKeyframe;
        header.repairSpan = repairSpan;
        return header;
    };
    const struct {
        const char* name;
        bool damaged;  // the picture lost a frame it cannot name, not only skipped some
        std::vector<std::pair<uint16_t, bool>> keyframes;  // each one's span, gate open after
    } cases[] = {
        {"skipped after frame 2",
         false,
         {{2, false} /* after 4 */, {kRepairsNothing, false}, {5, true} /* after 2 */}},
        {"skipped, answered by the whole repair", false, {{0, true}}},
        {"damaged", true, {{3, false} /* after 2 */, {kRepairsNothing, false}, {0, true}}},
    };
    // Each case draws frames 1 and 2 whole, then loses frame 3 either to catch-up skipping or to a
    // record count that cannot be met.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualClock clock;
        platform::ScopedClockOverride useClock(clock);
        RecordingSession session;
        ViewerDecodeSession decoder(&session);
        Picture reference = test::NoisePicture(96, 64, 1);
        test::Feed(decoder, test::WholeKeyframe(reference, 1, 1));
        test::Feed(decoder, test::TileFrame(HeaderFor(96, 64, 2, 2, false),
                                            SolidRecords(reference, {0}, 9)));
        WireFrame third =
            test::TileFrame(HeaderFor(96, 64, 3, 3, false), SolidRecords(reference, {1}, 9));
        // The overstated record count damages the picture; skipping frame 3 only leaves the
        // picture behind.
        if (c.damaged) {
            third.header.recordCount += 1;
            test::Feed(decoder, third);
        } else {
            decoder.SetCatchingUp(true);
            test::Feed(decoder, third);
            decoder.SetCatchingUp(false);
        }
        ASSERT_TRUE(decoder.GateClosed());
        const int requests = session.keyframeRequests;
        // A skip leaves frame 2 intact, while damage leaves no frame that can be named.
        EXPECT_EQ(session.lastIntactThrough, c.damaged ? kNoFrameIntact : 2u);
        // Keyframes are numbered from 5 upward, each with its own span and expected gate state.
        uint64_t sequence = 5;
        for (const auto& [span, open] : c.keyframes) {
            decoder.DecodeAndRenderFrame(videoPlaneKeyframe(sequence, span), nullptr, true);
            EXPECT_EQ(!decoder.GateClosed(), open) << "keyframe " << sequence;
            ++sequence;
        }
        EXPECT_EQ(session.keyframeRequests, requests) << "the request standing was enough";
        // From the keyframe that opened it, the picture holds every frame again.
        decoder.SetCatchingUp(true);
        decoder.SetCatchingUp(false);
        EXPECT_EQ(session.lastIntactThrough, sequence - 1);
    }
}

}  // namespace
}  // namespace velmor
