/*
 * Exercises the sync diagnostics recorder: what each mode keeps in its event ring, how the ring
 * keeps only its newest events, and how violations arm a snapshot at most once per ten seconds. It
 * also covers how the mode comes from an environment value or a file beside the program, and the
 * exact text a snapshot writes. Tests that depend on time install a manual clock, so intervals are
 * exact.
 */
#include "capture/sync_diagnostics.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "platform/clock.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace velmor::syncdiag {
namespace {

// Leaves every other field at its default, so a case varies only the tile and the action.
Event CapturedAt(uint32_t tile, Action action = Action::kCaptured) {
    Event event;
    event.tile = tile;
    event.action = action;
    event.generation = 7;
    return event;
}

// Counts what the ring holds now; the lost count from the copy is ignored.
size_t RingSize(const Diagnostics& diagnostics) {
    std::vector<Event> events;
    uint64_t lost = 0;
    diagnostics.Ring().Snapshot(events, lost);
    return events.size();
}

TEST(SyncDiagnosticsTest, ARecorderNobodyTurnedOnStaysOffAndRecordsNothing) {
    Diagnostics diagnostics;
    ASSERT_EQ(diagnostics.GetMode(), Mode::kDisabled);
    EXPECT_EQ(diagnostics.Source(), "default");
    diagnostics.NoteViolation(Violation::kViewerHostStateMismatch, Stage::kArbitrate,
                              Plane::kCompositor, 3, 9, kNoTile, 0, 0);
    diagnostics.Note(Stage::kCapture, Plane::kVideo, Action::kRecovery, 1, kNoTile, 0, 0, 0, 0);
    EXPECT_EQ(diagnostics.TotalViolations(), 0u);
    EXPECT_EQ(RingSize(diagnostics), 0u);
    Event trigger;
    EXPECT_FALSE(diagnostics.TakePendingSnapshot(trigger));
}

TEST(SyncDiagnosticsTest, NormalModeKeepsDecisionsAndSampledTilesOnly) {
    Diagnostics diagnostics(Mode::kNormal, "env");
    struct Case {
        Event event;
        bool kept;
    };
    // In normal mode a capture at tile 64 or with no tile is kept and one at tile 65 is dropped,
    // while plane switches and stale rejections are kept whatever their tile. The size is checked
    // after each record, so a failure names its case.
    const Case cases[] = {
        {CapturedAt(64), true},
        {CapturedAt(kNoTile), true},
        {CapturedAt(65), false},
        {CapturedAt(65, Action::kPlaneSwitch), true},
        {CapturedAt(3, Action::kRejectedStale), true},
    };
    size_t expected = 0;
    for (const auto& c : cases) {
        diagnostics.Record(c.event);
        expected += c.kept ? 1 : 0;
        EXPECT_EQ(RingSize(diagnostics), expected) << c.event.tile;
    }

    Diagnostics verbose(Mode::kVerbose, "env");
    verbose.Record(CapturedAt(65));
    EXPECT_EQ(RingSize(verbose), 1u);
}

TEST(SyncDiagnosticsTest, RingCopyHoldsTheNewestEventsOldestFirst) {
    auto diagnostics = std::make_unique<Diagnostics>(Mode::kVerbose, "env");
    // Ten thousand events overflow the ring, so the copy holds exactly kCapacity of them in
    // recording order, from generation 10000 - kCapacity + 1 up to 10000.
    for (uint64_t i = 1; i <= 10'000; ++i) {
        Event event = CapturedAt(1);
        event.generation = i;
        diagnostics->Record(event);
    }
    std::vector<Event> events;
    // Starting at 1 shows that Snapshot sets the lost count instead of adding to it.
    uint64_t lost = 1;
    diagnostics->Ring().Snapshot(events, lost);
    ASSERT_EQ(events.size(), EventRing::kCapacity);
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(events.front().generation, 10'000u - EventRing::kCapacity + 1);
    EXPECT_EQ(events.back().generation, 10'000u);
}

TEST(SyncDiagnosticsTest, ViolationsTriggerASnapshotAtMostOncePerTenSeconds) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    Diagnostics diagnostics(Mode::kNormal, "env");
    Event trigger;

    // The first violation arms a snapshot at once. The trigger carries generation 5 and the
    // clock's time in microseconds, and taking it clears it, so the second take fails.
    diagnostics.NoteViolation(Violation::kStaleExactUpdate, Stage::kExactApply, Plane::kExact, 5, 4,
                              65, 1, 2);
    ASSERT_TRUE(diagnostics.TakePendingSnapshot(trigger));
    EXPECT_EQ(trigger.generation, 5u);
    EXPECT_EQ(trigger.timeUs, clock.NowNs() / 1000);
    EXPECT_FALSE(diagnostics.TakePendingSnapshot(trigger));

    // Five seconds on, the violation is counted and kept in the ring, tile and all, but arms
    // nothing.
    clock.AdvanceMs(5'000);
    diagnostics.RecordViolation({6, 0, 0, 0, kNoTile, 0, 0, Stage::kArbitrate, Plane::kCompositor,
                                 Action::kNone, Violation::kViewerHostStateMismatch});
    EXPECT_FALSE(diagnostics.TakePendingSnapshot(trigger));
    EXPECT_EQ(diagnostics.ViolationCount(Violation::kViewerHostStateMismatch), 1u);
    EXPECT_EQ(diagnostics.TotalViolations(), 2u);
    EXPECT_EQ(RingSize(diagnostics), 2u);

    // Ten seconds after the first snapshot the limit has passed, so generation 7 arms a new one.
    clock.AdvanceMs(5'000);
    diagnostics.RecordViolation({7, 0, 0, 0, kNoTile, 0, 0, Stage::kArbitrate, Plane::kCompositor,
                                 Action::kNone, Violation::kViewerHostStateMismatch});
    ASSERT_TRUE(diagnostics.TakePendingSnapshot(trigger));
    EXPECT_EQ(trigger.generation, 7u);
}

TEST(SyncDiagnosticsTest, ModeComesFromTheEnvironmentOrTheFileBesideTheProgram) {
    test::TempDir folder;
    const auto writeFile = [&](const char* text) {
        std::ofstream(folder / "sync_diag.txt", std::ios::trunc) << text;
    };
    // Environment values match regardless of case. An unknown value falls through to the file, and
    // with no file written yet the mode is disabled.
    EXPECT_EQ(ChooseMode("verbose", folder.Path()).mode, Mode::kVerbose);
    EXPECT_EQ(ChooseMode("VERBOSE", folder.Path()).source, "env");
    EXPECT_EQ(ChooseMode("bogus", folder.Path()).mode, Mode::kDisabled);
    EXPECT_EQ(ChooseMode(nullptr, {}).source, "default");

    struct Case {
        const char* file;
        Mode mode;
    };
    // Once the file exists, its first word after leading spaces picks the mode, and an empty or
    // unknown word still gives normal, so any present file turns recording on.
    const Case cases[] = {
        {"forensic\n", Mode::kForensic},
        {"  Verbose extra", Mode::kVerbose},
        {"", Mode::kNormal},
        {"off", Mode::kNormal},
    };
    for (const auto& c : cases) {
        writeFile(c.file);
        const ModeChoice choice = ChooseMode("bogus", folder.Path());
        EXPECT_EQ(choice.mode, c.mode) << c.file;
        EXPECT_EQ(choice.source, "sync_diag.txt");
    }
    // "On" is accepted as normal, but "normally" gives disabled: a longer word is not taken by its
    // prefix.
    EXPECT_EQ(ParseMode("On"), Mode::kNormal);
    EXPECT_EQ(ParseMode("normally"), Mode::kDisabled);
    EXPECT_FALSE(ExecutableDir().empty());
}

TEST(SyncDiagnosticsTest, SnapshotWritesTheTimelineAndTheJsonSummary) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    test::TempDir folder;
    test::LogCapture log;
    Diagnostics diagnostics(Mode::kVerbose, "env");
    diagnostics.SetSession({Role::kHost, 42, 1920, 1080, 3, "123456789"});
    diagnostics.Record({0, 0, 0, 0, kNoTile, 0, 0, Stage::kCapture, Plane::kVideo,
                        Action::kCaptured, Violation::kNone});
    clock.AdvanceMs(12);
    // The fields run: generation, related generation, two zeros, tile, tile column, tile row,
    // stage, plane, action, violation; the expected text below bears out this order.
    const Event trigger{9,
                        8,
                        0,
                        0,
                        70,
                        2,
                        1,
                        Stage::kArbitrate,
                        Plane::kCompositor,
                        Action::kNone,
                        Violation::kViewerHostStateMismatch};
    diagnostics.RecordViolation(trigger);

    diagnostics.WriteSnapshotTo(folder / "logs", trigger);
    std::filesystem::path timeline, summary;
    // The snapshot writes two files into logs; the one ending in _timeline.txt is the timeline,
    // and the other is taken as the JSON summary.
    for (const auto& entry : std::filesystem::directory_iterator(folder / "logs")) {
        const std::string name = entry.path().filename().string();
        (name.ends_with("_timeline.txt") ? timeline : summary) = entry.path();
    }
    ASSERT_FALSE(timeline.empty());
    ASSERT_FALSE(summary.empty());
    // Times count from the oldest ring event, so the capture recorded before the 12 ms advance
    // prints +0ms. Its generation 0 prints as UNKNOWN, and the trigger's own line is marked with
    // <<<.
    EXPECT_EQ(test::ReadFile(timeline),
              "Velmor sync diagnostic snapshot\n"
              "role=HOST device=123456789 session=42 res=1920x1080 videoEpoch=3\n"
              "TRIGGER VIEWER_HOST_STATE_MISMATCH stage=ARBITRATE plane=COMPOSITOR tile=70 "
              "(2,1) generation=9 related=8\n"
              "events=2 lostToRecycling=0\n"
              "NOTE: times are this machine's monotonic clock. Correlate the\n"
              "      two sides on GENERATION, never on the clock.\n"
              "\n"
              "+0ms CAPTURE VIDEO CAPTURED generation=UNKNOWN\n"
              "+12ms ARBITRATE COMPOSITOR NONE tile=70 (2,1) generation=9 related=8  <<< "
              "VIEWER_HOST_STATE_MISMATCH\n");
    EXPECT_EQ(test::ReadFile(summary),
              "{\n"
              "  \"type\": \"VIEWER_HOST_STATE_MISMATCH\",\n"
              "  \"stage\": \"ARBITRATE\",\n"
              "  \"plane\": \"COMPOSITOR\",\n"
              "  \"role\": \"HOST\",\n"
              "  \"deviceId\": \"123456789\",\n"
              "  \"sessionId\": 42,\n"
              "  \"width\": 1920,\n"
              "  \"height\": 1080,\n"
              "  \"videoEpoch\": 3,\n"
              "  \"tile\": 70,\n"
              "  \"tileX\": 2,\n"
              "  \"tileY\": 1,\n"
              "  \"generation\": 9,\n"
              "  \"relatedGeneration\": 8,\n"
              "  \"ringEvents\": 2,\n"
              "  \"lostToRecycling\": 0\n"
              "}\n");
    // The log line repeats the trigger with the ring's event and lost counts.
    EXPECT_TRUE(
        log.WaitFor("[SYNC-SNAPSHOT] VIEWER_HOST_STATE_MISMATCH written: stage=ARBITRATE "
                    "plane=COMPOSITOR tile=70 generation=9 related=8 (2 events, 0 lost)"));
}

}  // namespace
}  // namespace velmor::syncdiag
