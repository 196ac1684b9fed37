/*
 * Checks the encoder's statistics helpers against hand-built inputs. It covers how a payload's
 * bytes split into record classes, the tile census of ages, degraded marks and loans, and the
 * period counters with their log lines. It also covers the resync of a drifting degraded counter
 * and the video encoder report. Exact counts and exact log text are compared, so any change to a
 * format string or a rounding fails here.
 */
#include "capture/encoder_statistics.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/tile_frame_format.h"
#include "tests/support/log_capture.h"

namespace velmor {
namespace {

// Each record is the serialized header followed by `length` zero bytes; a 4-byte Solid body
// totalling 18 bytes puts the header at 14 bytes.
void AppendRecord(std::vector<uint8_t>& payload, TileMode mode, uint32_t length) {
    TileRecordHeader head;
    head.mode = mode;
    head.length = length;
    const auto bytes = SerializeTileRecordHeader(head);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    payload.insert(payload.end(), length, 0);
}

TEST(EncoderStatisticsTest, PayloadBytesGoToTheClassOfTheirRecord) {
    std::vector<uint8_t> payload;
    AppendRecord(payload, TileMode::Solid, 4);         // 18 solidPal
    AppendRecord(payload, TileMode::Palette256, 100);  // 114 solidPal
    AppendRecord(payload, TileMode::YuvResidual, 50);  // 64 deltaFull
    AppendRecord(payload, TileMode::Dpcm, 200);        // 214 lossless
    AppendRecord(payload, TileMode::VideoHandoff, 8);  // 22 other
    // Only the Raw record after this offset counts as refine; the Solid record after it still
    // lands in solidPal, so the offset never overrides a record's mode.
    const size_t refineStart = payload.size();
    AppendRecord(payload, TileMode::Raw, 4096);              // 4110 refine
    AppendRecord(payload, TileMode::Solid, 4);               // 18 solidPal, even from the wave
    AppendRecord(payload, TileMode::OwnershipWatermark, 8);  // 22 other
    payload.insert(payload.end(), 5, 0);                     // trailing bytes: other

    // Expected sums: solidPal is 18 + 114 + 18 = 150 and other is 22 + 22 + 5 = 49; none of these
    // records counts as escal.
    PayloadByteClasses classes;
    AddPayloadByteClasses(payload, false, refineStart, classes);
    EXPECT_EQ(classes.solidPal, 150u);
    EXPECT_EQ(classes.deltaFull, 64u);
    EXPECT_EQ(classes.escal, 0u);
    EXPECT_EQ(classes.lossless, 214u);
    EXPECT_EQ(classes.refine, 4110u);
    EXPECT_EQ(classes.other, 49u);

    // With the keyframe flag set, every byte, headers included, is added to other and refine is
    // untouched; the struct accumulates, hence 49 plus the payload size.
    AddPayloadByteClasses(payload, true, 0, classes);  // a keyframe picture
    EXPECT_EQ(classes.other, 49u + payload.size());
    EXPECT_EQ(classes.refine, 4110u);
}

TEST(EncoderStatisticsTest, CensusSortsTilesByAgeAndFindsTheCentreNinth) {
    const uint32_t columns = 60, rows = 34, tiles = columns * rows;
    std::vector<uint32_t> lastSent(tiles, 1000);  // fresh everywhere
    std::vector<uint8_t> degraded(tiles, 0);
    std::vector<uint64_t> loans(tiles, 0);
    lastSent[0] = 1000 - 45;       // 1-3 s at 30 frames a period
    lastSent[1] = 1000 - 100;      // 3-10 s
    lastSent[61] = 1000 - 300;     // >10 s, the oldest, at (32, 32)
    lastSent[62] = 1000 - 300;     // as old, found later
    lastSent[11 * 60 + 20] = 900;  // centre ninth, stale
    degraded[5] = degraded[6] = 1;
    loans[7] = 3;

    // Ages are now minus lastSent in frames, taken as seconds at 30 frames: 45 is 1.5 s, 100 is
    // 3.3 s, and 300 is exactly 10 s yet already counts as older. The centre tile is also 100 old,
    // so threeToTen is 2. Tile 61 is column 1, row 1, reported as pixel (32, 32), and it beats
    // tile 62 because it is found first.
    const auto found = TakeTileCensus({columns, rows, 1000, 30, lastSent, degraded, loans});
    ASSERT_TRUE(found);
    const TileCensus& census = *found;
    EXPECT_EQ(census.fresh, tiles - 5);
    EXPECT_EQ(census.oneToThree, 1u);
    EXPECT_EQ(census.threeToTen, 2u);
    EXPECT_EQ(census.older, 2u);
    EXPECT_EQ(census.oldestAge, 300u);
    EXPECT_EQ(census.oldestX, 32);
    EXPECT_EQ(census.oldestY, 32);
    EXPECT_EQ(census.degraded, 2u);
    EXPECT_EQ(census.videoPlane, 1u);
    EXPECT_EQ(census.centreTiles, 20u * 11);  // columns 20-39, rows 11-21
    EXPECT_EQ(census.centreStale, 1u);
    EXPECT_EQ(census.centreAgeSum, 100u);

    // With every tile just sent, no oldest tile is chosen, so both coordinates stay -1; empty
    // degraded and loan spans are accepted.
    std::vector<uint32_t> allNew(tiles, 1000);
    const auto still = TakeTileCensus({columns, rows, 1000, 30, allNew, {}, {}});
    ASSERT_TRUE(still);
    EXPECT_EQ(still->oldestX, -1);
    EXPECT_EQ(still->oldestY, -1);
    EXPECT_EQ(still->fresh, tiles);
    // A zero frame rate, or a lastSent span one entry short of columns times rows, yields no
    // census.
    EXPECT_FALSE(TakeTileCensus({columns, rows, 1000, 0, allNew, {}, {}}));
    EXPECT_FALSE(TakeTileCensus(
        {columns, rows, 1000, 30, std::span<const uint32_t>(allNew).first(tiles - 1), {}, {}}));
}

TEST(EncoderStatisticsTest, PeriodLinesReportTheCountersAndResyncTheDegradedCounter) {
    test::LogCapture log;
    EncoderPeriodCounters counters;
    // Due first exactly one second after this first call at 5 s; one nanosecond earlier is not
    // due.
    EXPECT_FALSE(counters.PeriodDue(5'000'000'000));
    // Twelve frames of 40,000 bytes and 48 of 10,000 make 960,000 bytes: 0.92 MB, 15 KB a frame,
    // and overruns=12 for the frames above 32,768. Encode times of 4,000 to 4,059 us print as
    // 4.0/4.1 ms.
    for (int i = 0; i < 60; ++i) {
        counters.AddFrame(i < 12 ? 40'000 : 10'000, 32'768, 2'000, 4'000 + i);
    }
    EXPECT_FALSE(counters.PeriodDue(5'999'999'999));
    EXPECT_TRUE(counters.PeriodDue(6'000'000'000));
    LogStreamPeriod(counters, {"LAN-60FPS", 65'536, 1.5f, 3.5f, 12.0f, 8.0f, 7, true, true, 4'096});
    EXPECT_TRUE(log.WaitFor(
        "[VIDEO-TX 1s] profile=LAN-60FPS tier=64KB qDelay=1.5ms peak=3.5ms rtt=12.00ms "
        "base=8.00ms acks=7 bp=warn+severe inflight=4KB frames=60 payload=0.92MB | "
        "cap=0.0/0.0ms enc=4.0/4.1ms wait=0.0/0.0ms send=2.0/2.0ms | solidPal=0KB "
        "deltaFull=0KB escal=0KB lossless=0KB refine=0KB other=0KB | avgFrame=15KB overruns=12"));

    // The resync returns the counter's old value, stores the actual count and logs the drift once;
    // a second call on a correct counter logs nothing.
    std::atomic<int32_t> degradedCounter{5};
    EXPECT_EQ(ResyncDegradedCounter(degradedCounter, 3), 5);
    EXPECT_EQ(degradedCounter.load(), 3);
    EXPECT_TRUE(log.WaitFor("[TILE-CENSUS] degraded counter drift: counter=5 actual=3 (delta=2)"));
    EXPECT_EQ(ResyncDegradedCounter(degradedCounter, 3), 3);
    EXPECT_EQ(log.CountAfterFlush("degraded counter drift"), 1);

    TileCensus census;
    census.fresh = 8;
    census.oldestAge = 0;
    LogTileCensus(census, counters, {4, 2, 60, 5, 0, 1, 2, 3, 9});
    EXPECT_TRUE(log.WaitFor(
        "[TILE-CENSUS 1s] grid=4x2=8 fr/s=60 | fresh<1s=8 1-3s=0 3-10s=0 >10s=0 | degraded=0 "
        "(counter=5) videoPlane=0 | oldest=0f at (-1,-1) | centre ninth 0 of 0 stale>3s (0%), "
        "avgAge=0f | slotUnreadable=0 debtFrames=0 debtTiles=0 planeHandoffs=0 planeDesync=1 "
        "planeRepairs=2 videoAsserts=3 | REFINE backlog=5 normal=0/s (session: normal=9)"));

    counters.StartPeriod(6'000'000'000);
    EXPECT_EQ(counters.frames, 0u);
    EXPECT_FALSE(counters.PeriodDue(6'500'000'000));
}

TEST(EncoderStatisticsTest, VideoLinesAppearOnlyWithEncodedFrames) {
    test::LogCapture log;
    LogVideoPeriod({});
    // 3,000,000 bytes over 30 frames give 24.00 Mbps and 97.7 KB per unit, and 150,000 us gives
    // 5.00 ms each. The reported 3000 kbps against the 2400 kbps asked for raises the warning.
    VideoPeriodFigures video{30, 3'000'000, 150'000, 1, 2'400'000, std::pair{3'000'000u, 1u},
                             2,  40,        37};
    LogVideoPeriod(video);
    EXPECT_TRUE(log.WaitFor(
        "[VIDEO-HW 1s] encFps=30.0 encMbps=24.00 targetMbps=2.40 auKB=97.7 encRate=3000kbps "
        "rcMode=1 avgEnc=5.00ms kf=1 hostSeq=40 clientSeq=37 lag=3"));
    EXPECT_TRUE(
        log.WaitFor("[VIDEO-ENCODER-LATENCY] lowLatencyEnabled=1 encodeMs=5.00 "
                    "queuedFrames=2"));
    EXPECT_TRUE(
        log.WaitFor("[VIDEO-HW] the encoder is not honouring the requested bitrate: "
                    "asked=2400kbps reports=3000kbps"));
    // Without rate-control figures, the rate prints as unreadable and no bitrate comparison, so no
    // second warning, is made.
    video.rateControl.reset();
    LogVideoPeriod(video);
    EXPECT_TRUE(log.WaitFor("encRate=unreadable rcMode=?"));
    EXPECT_EQ(log.CountAfterFlush("[VIDEO-HW 1s]"), 2);
    EXPECT_EQ(log.CountAfterFlush("not honouring"), 1);
}

}  // namespace
}  // namespace velmor
