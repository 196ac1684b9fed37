/*
 * Exercises the tile-frame reading path in two stages. FramePayloadExpander turns a frame's wire
 * bytes into its raw payload, optionally through a zstd stream that persists across frames and
 * must first be primed by a chunk carrying the reset bit. TileRecordWalker then steps through the
 * payload's records against the frame header. The walker tests check the inside-picture flag,
 * stopping at the advertised count or at a cut record, and how generation values carried by
 * records are tracked. Every frame here uses sequence 12, which is why the expected messages name
 * frame #00012.
 */
#include <gtest/gtest.h>

#include <zstd.h>

#include "protocol/tile_frame_reader.h"
#include "protocol/tile_frame_writer.h"
#include "tests/support/tile_frame_fixtures.h"

namespace velmor {
namespace {

using test::MessageOf;
using test::RandomBytes;

// Builds a frame header for a picture of the given size that advertises the given number of
// records. Sequence 12 appears as #00012 in the expected texts, and generation 2 is the value the
// walker reports before any generation context has been read.
FrameHeader TileHeader(uint32_t width, uint32_t height, uint32_t records) {
    FrameHeader header;
    header.width = width;
    header.height = height;
    header.recordCount = records;
    header.frameSequence = 12;
    header.generation = 2;
    return header;
}

// Calls Next until it returns an empty optional and keeps a copy of each record view, so the size
// of the result is the number of records the walker handed out.
std::vector<TileRecordView> WalkAll(TileRecordWalker& walker) {
    std::vector<TileRecordView> records;
    while (auto record = walker.Next()) {
        records.push_back(*record);
    }
    return records;
}

// One record head and whether the walker should mark it as lying inside the picture.
struct BoundsCase {
    TileRecordHeader head;
    bool inside;
};

// The picture is 100x70, so a rectangle counts as inside when x + w is at most 100, y + h is at
// most 70 and neither side is zero: 96 + 4 = 100 and 64 + 6 = 70 pass, while 64 + 7 = 71 fails.
// The generation-context, cursor-position and ownership-watermark cases are expected inside
// whatever their rectangle, whereas the same all-65535 rectangle with the video-handoff mode is
// outside.
TEST(TileRecordWalkerTest, FlagsRectanglesOutsideThePicture) {
    const BoundsCase cases[] = {
        {{0, 0, 32, 32, TileMode::Raw, 0, 0}, true},
        {{96, 64, 4, 6, TileMode::Raw, 0, 0}, true},   // exactly to the corner of 100x70
        {{96, 0, 5, 32, TileMode::Raw, 0, 0}, false},  // x + w = W + 1
        {{0, 64, 32, 7, TileMode::Solid, 0, 0}, false},
        {{100, 0, 1, 1, TileMode::Solid, 0, 0}, false},
        {{0, 0, 0, 32, TileMode::Raw, 0, 0}, false},  // empty
        {{0, 0, 32, 0, TileMode::Dpcm, 0, 0}, false},
        {{65535, 65535, 65535, 65535, TileMode::VideoHandoff, 0, 0}, false},
        {{65535, 65535, 65535, 65535, TileMode::GenerationContext, 0, 0}, true},  // exempt
        {{0, 0, 0, 0, TileMode::CursorPosition, 0, 0}, true},
        {{0, 0, 0, 0, TileMode::OwnershipWatermark, 0, 0}, true},
    };
    std::vector<uint8_t> payload;
    for (const auto& c : cases) {
        // Each record is written with an empty body, so only its head takes part.
        AppendTileRecord(payload, c.head, {});
    }
    // Advertising exactly as many records as were written lets the walk return all of them, which
    // the per-index comparison below depends on.
    TileRecordWalker walker(TileHeader(100, 70, std::size(cases)), payload);
    const auto records = WalkAll(walker);
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].insidePicture, cases[i].inside) << "case " << i;
    }
}

struct TruncationCase {
    TileMode mode;
    const char* text;
};

// For each mode the payload holds one whole Solid record, then a record whose body is one byte
// short, while the header advertises three records. The walker hands out the first record, marks
// itself truncated with one record taken, and words its message by the cut record's mode. A Raw
// record gets the general message naming tile 1 of 3, while the three context modes each get their
// own message.
TEST(TileRecordWalkerTest, StopsAtARecordRunningPastTheEnd) {
    const TruncationCase cases[] = {
        {TileMode::Raw,
         "ClientDecodeSession: truncated tile stream at tile 1 of 3 -- dropping remainder. frame "
         "#00012 flags=0x00 keyframe=0 compressed=0 raw=0 consumed=46"},
        {TileMode::GenerationContext,
         "ClientDecodeSession: truncated generation context in frame #00012"},
        {TileMode::BarrierContext,
         "ClientDecodeSession: truncated barrier context in frame #00012"},
        {TileMode::OwnershipWatermark,
         "ClientDecodeSession: truncated ownership watermark in frame #00012"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> payload;
        AppendTileRecord(payload, {0, 0, 2, 2, TileMode::Solid, 0, 0}, RandomBytes(18, 1));
        AppendTileRecord(payload, {0, 0, 2, 2, c.mode, 0, 0}, RandomBytes(8, 2));
        // Removing the final byte cuts the second record's body from 8 bytes to 7.
        payload.pop_back();
        TileRecordWalker walker(TileHeader(64, 64, 3), payload);
        EXPECT_EQ(WalkAll(walker).size(), 1u);
        EXPECT_TRUE(walker.truncated());
        EXPECT_EQ(walker.taken(), 1u);
        EXPECT_EQ(walker.truncationText(), c.text);
    }
}

// The advertised count caps the walk: with four records present and two advertised, only two come
// back, and stopping early is not reported as truncation.
TEST(TileRecordWalkerTest, TakesNoMoreThanTheAdvertisedCount) {
    std::vector<uint8_t> payload;
    for (int i = 0; i < 4; ++i) {
        AppendTileRecord(payload, {0, 0, 1, 1, TileMode::Solid, 0, 0}, RandomBytes(4, i));
    }
    TileRecordWalker fewer(TileHeader(64, 64, 2), payload);
    EXPECT_EQ(WalkAll(fewer).size(), 2u);
    EXPECT_FALSE(fewer.truncated());

    // More advertised than present: the walk ends when no head fits; the caller's count
    // check notices the difference.
    payload.resize(payload.size() + 13);
    TileRecordWalker more(TileHeader(64, 64, 9), payload);
    EXPECT_EQ(WalkAll(more).size(), 4u);
    EXPECT_FALSE(more.truncated());
}

// The generation starts at the header's 2 and changes at each generation context that carries a
// value. The four Raw records therefore see 2, then 5, then still 5 because the 7-byte context is
// ignored, then 1 because a value of 0 is taken as 1.
TEST(TileRecordWalkerTest, FollowsGenerationContexts) {
    std::vector<uint8_t> payload;
    const TileRecordHeader context{0, 0, 0, 0, TileMode::GenerationContext, 0, 0};
    const TileRecordHeader raw{0, 0, 1, 1, TileMode::Raw, 0, 0};
    AppendTileRecord(payload, raw, RandomBytes(4, 1));
    AppendValueRecord(payload, context, 5);
    AppendTileRecord(payload, raw, RandomBytes(4, 2));
    AppendTileRecord(payload, context, RandomBytes(7, 3));  // wrong length: no effect
    AppendTileRecord(payload, raw, RandomBytes(4, 4));
    AppendValueRecord(payload, context, 0);  // 0 counts as 1
    AppendTileRecord(payload, raw, RandomBytes(4, 5));

    // Seven records in total: four Raw records and three contexts.
    TileRecordWalker walker(TileHeader(64, 64, 7), payload);
    std::vector<uint64_t> generationOfRaw;
    while (const auto record = walker.Next()) {
        if (record->head.mode == TileMode::Raw) {
            // Read right after Next returns the Raw record, so it reflects every context before
            // that record and none after it.
            generationOfRaw.push_back(walker.currentGeneration());
        }
    }
    EXPECT_EQ(generationOfRaw, (std::vector<uint64_t>{2, 5, 5, 1}));
}

// With the header's generation set to 0, HandoffGeneration returns 77 from the first handoff
// record's eight-byte value. It returns 1 both for the handoff without a body and for the one
// holding 0.
TEST(TileRecordWalkerTest, HandoffGenerationComesFromAnEightByteRecord) {
    std::vector<uint8_t> payload;
    const TileRecordHeader handoff{0, 0, 32, 32, TileMode::VideoHandoff, 0, 0};
    AppendValueRecord(payload, handoff, 77);
    AppendTileRecord(payload, handoff, {});
    AppendValueRecord(payload, handoff, 0);
    FrameHeader header = TileHeader(64, 64, 3);
    header.generation = 0;
    TileRecordWalker walker(header, payload);
    std::vector<uint64_t> generations;
    while (const auto record = walker.Next()) {
        generations.push_back(HandoffGeneration(*record, header));
    }
    EXPECT_EQ(generations, (std::vector<uint64_t>{77, 1, 1}));
}

// A writer other than the host may send the payload as chunks of one zstd stream.
class ZstdStreamWriter {
  public:
    // A windowLog of 0 keeps the library's default window; the window test passes 23 and 24 to sit
    // on each side of the reader's limit.
    ZstdStreamWriter(int windowLog = 0) : context_(ZSTD_createCCtx()) {
        if (windowLog != 0) {
            ZSTD_CCtx_setParameter(context_, ZSTD_c_windowLog, windowLog);
        }
    }
    ~ZstdStreamWriter() { ZSTD_freeCCtx(context_); }

    // Compresses one chunk into the running stream with ZSTD_e_flush. This ends the chunk on a
    // block boundary without closing the frame, so a chunk can be decoded once all earlier chunks
    // have been, and it may refer back to their data. The buffer is the library's bound plus 64
    // spare bytes, so the flush is expected to finish, returning 0, in a single call.
    std::vector<uint8_t> Chunk(std::span<const uint8_t> raw) {
        std::vector<uint8_t> out(ZSTD_compressBound(raw.size()) + 64);
        ZSTD_inBuffer input{raw.data(), raw.size(), 0};
        ZSTD_outBuffer output{out.data(), out.size(), 0};
        const size_t left = ZSTD_compressStream2(context_, &output, &input, ZSTD_e_flush);
        EXPECT_EQ(left, 0u);
        // Shrinks the buffer to the bytes actually written.
        out.resize(output.pos);
        return out;
    }

  private:
    ZSTD_CCtx* context_;
};

// Describes one zstd chunk: rawSize is the size the decoder must produce and wireSize is the
// chunk's length. The reset bit tells the expander to create a fresh decompression stream before
// this chunk.
FrameHeader ZstdHeader(std::span<const uint8_t> raw, std::span<const uint8_t> chunk, bool reset) {
    FrameHeader header = TileHeader(16, 16, 0);
    header.keyframe = 1;
    header.rawSize = uint32_t(raw.size());
    header.wireSize = uint32_t(chunk.size());
    header.compression = ZstdStream | (reset ? ZstdReset : 0);
    return header;
}

// chunk2 is compressed after chunk1 in the same stream, so the test feeds it both to an expander
// with no stream and to one primed by chunk1. Without a stream the chunk is dropped as not primed,
// and that outcome carries no resync reason.
TEST(FramePayloadExpanderTest, ZstdStreamNeedsAResetBeforeItsFirstChunk) {
    ZstdStreamWriter writer;
    const auto first = RandomBytes(1024, 1);
    const auto second = std::vector<uint8_t>(1024, 3);
    const auto chunk1 = writer.Chunk(first);
    const auto chunk2 = writer.Chunk(second);

    FramePayloadExpander unprimed;
    const auto dropped = unprimed.Expand(ZstdHeader(second, chunk2, false), chunk2);
    EXPECT_EQ(dropped.outcome, PayloadOutcome::kZstdNotPrimed);
    EXPECT_TRUE(ResyncReasonOf(dropped.outcome).empty());

    FramePayloadExpander expander;
    // The reset bit on the first chunk makes the expander create its stream, and the second chunk
    // then reuses it.
    const auto one = expander.Expand(ZstdHeader(first, chunk1, true), chunk1);
    ASSERT_EQ(one.outcome, PayloadOutcome::kReady) << one.failureText;
    EXPECT_TRUE(one.zstdStreamCreated);
    EXPECT_TRUE(std::ranges::equal(expander.payload(), first));
    const auto two = expander.Expand(ZstdHeader(second, chunk2, false), chunk2);
    ASSERT_EQ(two.outcome, PayloadOutcome::kReady) << two.failureText;
    EXPECT_FALSE(two.zstdStreamCreated);
    EXPECT_TRUE(std::ranges::equal(expander.payload(), second));

    // After a size change the stream is gone and must be primed again.
    expander.DropZstdStream();
    EXPECT_EQ(expander.Expand(ZstdHeader(second, chunk2, false), chunk2).outcome,
              PayloadOutcome::kZstdNotPrimed);
}

// Claiming one byte more raw output than the chunk holds makes the decode come up short. The
// expander reports a failure whose text names frame #00012 and the short output, maps it to the
// resync reason for a desynchronised stream, and discards its stream.
TEST(FramePayloadExpanderTest, DesynchronisedZstdStreamIsDiscarded) {
    ZstdStreamWriter writer;
    const auto raw = RandomBytes(512, 2);
    auto chunk = writer.Chunk(raw);
    FramePayloadExpander expander;

    FrameHeader wrongSize = ZstdHeader(raw, chunk, true);
    wrongSize.rawSize += 1;
    const auto shortOutput = expander.Expand(wrongSize, chunk);
    EXPECT_EQ(shortOutput.outcome, PayloadOutcome::kZstdFailed);
    EXPECT_EQ(shortOutput.failureText,
              "ClientDecodeSession: zstd decode failed on frame #00012 (short output); resetting "
              "the stream.");
    EXPECT_EQ(ResyncReasonOf(shortOutput.outcome), "zstd stream desynchronised");
    // The stream was discarded: a chunk without the reset bit is not accepted any more.
    EXPECT_EQ(expander.Expand(ZstdHeader(raw, chunk, false), chunk).outcome,
              PayloadOutcome::kZstdNotPrimed);

    // Overwriting every byte with 0xEE leaves no valid zstd data, so the decode fails even with
    // the reset bit set.
    std::fill(chunk.begin(), chunk.end(), 0xEE);
    const auto garbage = expander.Expand(ZstdHeader(raw, chunk, true), chunk);
    EXPECT_EQ(garbage.outcome, PayloadOutcome::kZstdFailed);
    EXPECT_NE(garbage.failureText.find("zstd decode failed"), std::string::npos);
}

// Window logs 23 and 24 give windows of 2^23 = 8 MiB and 2^24 = 16 MiB. The first is decoded; the
// second is refused with a message about too much memory.
TEST(FramePayloadExpanderTest, ZstdWindowAboveEightMebibytesIsRefused) {
    const auto raw = RandomBytes(4096, 3);
    for (const int windowLog : {23, 24}) {
        ZstdStreamWriter writer(windowLog);
        const auto chunk = writer.Chunk(raw);
        FramePayloadExpander expander;
        const auto result = expander.Expand(ZstdHeader(raw, chunk, true), chunk);
        if (windowLog == 23) {
            EXPECT_EQ(result.outcome, PayloadOutcome::kReady) << result.failureText;
        } else {
            EXPECT_EQ(result.outcome, PayloadOutcome::kZstdFailed);
            EXPECT_NE(result.failureText.find("too much memory"), std::string::npos)
                << result.failureText;
        }
    }
}

// The raw payload is 16 * 16 * 4 = 1024 bytes. A chunk without the reset bit on a fresh expander
// comes back from ReadTileFrame as a kNotInitialized error, while the same chunk with the bit
// yields the raw bytes as the frame's payload.
TEST(FramePayloadExpanderTest, ReadTileFrameAcceptsZstdChunks) {
    ZstdStreamWriter writer;
    const auto raw = RandomBytes(16 * 16 * 4, 4);
    const auto chunk = writer.Chunk(raw);
    FramePayloadExpander expander;
    const auto first = ReadTileFrame(MessageOf(ZstdHeader(raw, chunk, false), chunk), expander);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().code, common::ErrorCode::kNotInitialized);
    const auto frame = ReadTileFrame(MessageOf(ZstdHeader(raw, chunk, true), chunk), expander);
    ASSERT_TRUE(frame) << frame.error().message;
    EXPECT_TRUE(std::ranges::equal(frame->payload, raw));
}

// No compression flag is set, so wireSize and rawSize are both 64. Handing over only 63 bytes is
// refused as too short and leaves the expander's payload empty.
TEST(FramePayloadExpanderTest, ShortWireInputIsRefused) {
    const auto raw = RandomBytes(64, 5);
    FrameHeader header = TileHeader(16, 16, 0);
    header.rawSize = header.wireSize = 64;
    FramePayloadExpander expander;
    const auto result = expander.Expand(header, std::span(raw).first(63));
    EXPECT_EQ(result.outcome, PayloadOutcome::kWireTooShort);
    EXPECT_TRUE(expander.payload().empty());
}

}  // namespace
}  // namespace velmor
