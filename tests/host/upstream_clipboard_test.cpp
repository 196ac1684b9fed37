/*
 * Tests how UpstreamClipboard rebuilds chunked clipboard transfers that arrive either as "CLIP"
 * chunk headers through OnChunk or as input packets through OnInputChunk. The fixture's callbacks
 * record each payload the clipboard hands over for applying and each payload type it refuses. The
 * tests check chunk order and hash matching, the 64 MiB limit on a transfer, and file manifests
 * that are announced rather than applied.
 */
#include "host/upstream_clipboard.h"

#include <gtest/gtest.h>

#include <vector>

#include "clipboard/clip_transfer_manifest.h"
#include "foundation/wire_bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_activity.h"

namespace velmor {
namespace {

class UpstreamClipboardTest : public ::testing::Test {
  protected:
    // Builds a "CLIP" chunk header. Flag 1 marks a chunk with more to follow, flag 3 the last
    // chunk, and flag 0 a whole transfer in one chunk.
    ClipboardChunkHeader Chunk(uint8_t flag, uint32_t index, uint64_t hash, size_t length,
                               uint8_t type = 1) {
        ClipboardChunkHeader header;
        header.payloadType = type;
        header.flag = flag;
        header.index = index;
        header.payloadHash = hash;
        // The length is narrowed to the header's 32-bit field; every length used here fits.
        header.chunkLength = static_cast<uint32_t>(length);
        return header;
    }
    // The input-packet form of a chunk: value carries the transfer hash and pointerOrValue carries
    // the chunk length.
    InputPacket InputChunk(uint8_t flag, uint16_t index, uint64_t hash, size_t length,
                           uint8_t type) {
        InputPacket packet;
        packet.msg = static_cast<uint32_t>(InputControlCode::ClipboardChunk);
        packet.value = hash;
        packet.pointerOrValue = length;
        packet.payloadType = type;
        packet.chunkIndex = index;
        packet.flags = flag;
        return packet;
    }

    test::LogCapture log_;
    const std::string tag_ = "UpstreamTest";
    std::vector<ClipboardPayload> applied_;
    test::RecordingActivity activity_;
    // 77 is the connection id, which shows up later in an announced manifest. The lambdas only
    // touch refused_ when a chunk is handled, and by then refused_, though declared later, is
    // already constructed.
    UpstreamClipboard clipboard_{tag_,
                                 77,
                                 activity_.journal,
                                 {[this](ClipboardPayload p) { applied_.push_back(std::move(p)); },
                                  [this](uint8_t type) { refused_.push_back(type); }}};
    std::vector<uint8_t> refused_;
};

TEST_F(UpstreamClipboardTest, ChunksInSequenceMakeOnePayloadAndStrayChunksAreDropped) {
    // a and b are 16384 bytes each, so the payload is 16384 + 16384 + 10 = 32778 bytes, and byte
    // 16384 is the first byte of b, which proves the chunks were joined in order.
    const std::vector<uint8_t> a(16384, 'a'), b(16384, 'b'), c(10, 'c'), one{'c'};
    clipboard_.OnChunk(Chunk(1, 0, 9, a.size(), 3), a);
    clipboard_.OnChunk(Chunk(1, 1, 9, b.size(), 3), b);
    clipboard_.OnChunk(Chunk(3, 2, 9, c.size(), 3), c);
    ASSERT_EQ(applied_.size(), 1u);
    EXPECT_EQ(applied_[0].type, 3);
    EXPECT_EQ(applied_[0].hash, 9u);
    EXPECT_EQ(applied_[0].bytes.size(), a.size() + b.size() + c.size());
    EXPECT_EQ(applied_[0].bytes[16384], 'b');

    // A second chunk with another hash drops the transfer, and so does every chunk after
    // it until an index 0 starts anew.
    clipboard_.OnChunk(Chunk(1, 0, 5, 1, 1), a);
    clipboard_.OnChunk(Chunk(1, 1, 6, 1, 1), a);
    clipboard_.OnChunk(Chunk(3, 2, 5, 1, 1), a);
    EXPECT_EQ(applied_.size(), 1u);
    // A flag 0 chunk at index 0 is a complete one-chunk transfer, applied at once even after a
    // dropped transfer.
    clipboard_.OnChunk(Chunk(0, 0, 7, 1, 1), one);
    ASSERT_EQ(applied_.size(), 2u);
    EXPECT_EQ(applied_[1].bytes, std::vector<uint8_t>{'c'});
}

// Past the bound a transfer is refused, whichever way it comes, and the reader goes on.
TEST_F(UpstreamClipboardTest, TransfersPastSixtyFourMebibytesAreRefusedAndTheSessionGoesOn) {
    // big and rest add up to 40 + 24 = 64 MiB exactly, and over is one byte more.
    const std::vector<uint8_t> big(40u << 20, 'x');
    const std::vector<uint8_t> rest(24u << 20, 'y');
    const std::vector<uint8_t> over((24u << 20) + 1, 'z');
    // Exactly 64 MiB is taken.
    clipboard_.OnChunk(Chunk(1, 0, 1, big.size()), big);
    clipboard_.OnChunk(Chunk(3, 1, 1, rest.size()), rest);
    ASSERT_EQ(applied_.size(), 1u);
    applied_.clear();
    // One byte more through an input packet is discarded, and the reader goes on.
    clipboard_.OnInputChunk(InputChunk(1, 0, 2, big.size(), 1), big);
    clipboard_.OnInputChunk(InputChunk(3, 1, 2, over.size(), 1), over);
    EXPECT_TRUE(log_.WaitFor(
        "[CLIPBOARD] Transfer from UpstreamTest exceeded the 64 MiB a copy may hold - discarded."));
    // The clipboard still accepts a fresh transfer after a refused one.
    clipboard_.OnInputChunk(InputChunk(0, 0, 3, 1, 1), rest);
    ASSERT_EQ(applied_.size(), 1u);
    applied_.clear();
    // Through "CLIP" messages the same.
    clipboard_.OnChunk(Chunk(1, 0, 4, big.size()), big);
    clipboard_.OnChunk(Chunk(3, 1, 4, over.size()), over);
    EXPECT_TRUE(log_.WaitFor(
        "[CLIPBOARD] UpstreamTest sent a transfer over the 64 MiB a copy may hold - refused."));
    EXPECT_TRUE(applied_.empty());
    // Each of the two oversized transfers reports its type, 1, to the refusal callback.
    EXPECT_EQ(refused_, (std::vector<uint8_t>{1, 1})) << "the viewer would not be told";
    clipboard_.OnChunk(Chunk(0, 0, 5, 1, 1), rest);
    EXPECT_EQ(applied_.size(), 1u);
}

TEST_F(UpstreamClipboardTest, InputPacketTransfersAnnounceManifestsOrGoToTheClipboard) {
    // The manifest is a u32 file count of 1, a u32 name length of 10, the name, then an 8-byte
    // little-endian size whose bytes 00 10 read as 0x1000, which is 4096.
    std::vector<uint8_t> manifest(4);
    StoreU32(manifest, 0, 1);
    const std::string name = "report.pdf";
    manifest.insert(manifest.end(), {10, 0, 0, 0});
    manifest.insert(manifest.end(), name.begin(), name.end());
    manifest.insert(manifest.end(), {0x00, 0x10, 0, 0, 0, 0, 0, 0});
    clipboard_.OnInputChunk(InputChunk(0, 0, 0xABC, manifest.size(), 5), manifest);
    const auto pending = clipboard_.AnnouncedFiles();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->hash, 0xABCu);
    EXPECT_EQ(pending->count, 1u);
    EXPECT_EQ(pending->totalBytes, 4096u);
    EXPECT_EQ(pending->connection, 77);
    EXPECT_TRUE(log_.WaitFor("[CLIP-TRANSFER] UpstreamTest announced 1 file(s), 4096 bytes"));

    // This claims one file but carries no entry, so it is ignored and the earlier announcement
    // stays.
    const std::vector<uint8_t> malformed{1, 0, 0, 0};
    clipboard_.OnInputChunk(InputChunk(0, 0, 0xDEF, malformed.size(), 5), malformed);
    EXPECT_TRUE(
        log_.WaitFor("[CLIP-TRANSFER] Malformed file manifest from UpstreamTest - ignored."));
    EXPECT_EQ(clipboard_.AnnouncedFiles()->hash, 0xABCu);
    // A later announcement replaces the earlier one.
    clipboard_.OnInputChunk(InputChunk(0, 0, 0xACE, manifest.size(), 5), manifest);
    EXPECT_EQ(clipboard_.AnnouncedFiles()->hash, 0xACEu);

    EXPECT_TRUE(applied_.empty()) << "a manifest went to the clipboard";
    const std::vector<uint8_t> text{'h', 'i'};
    // A payload of type 0 is applied with type 1.
    clipboard_.OnInputChunk(InputChunk(0, 0, 0x11, text.size(), 0), text);
    ASSERT_EQ(applied_.size(), 1u);
    EXPECT_EQ(applied_[0].type, 1) << "type 0 reads as text";
    EXPECT_EQ(applied_[0].bytes, text);
    // A type 5 payload in "CLIP" messages is no manifest: it goes to the clipboard.
    clipboard_.OnChunk(Chunk(0, 0, 0x22, manifest.size(), 5), manifest);
    EXPECT_EQ(applied_.size(), 2u);

    // Index 2 after index 0 skips index 1, so the chunk is dropped and logged.
    clipboard_.OnInputChunk(InputChunk(1, 0, 0x33, 1, 1), text);
    clipboard_.OnInputChunk(InputChunk(3, 2, 0x33, 1, 1), text);
    EXPECT_TRUE(log_.WaitFor("[CLIPBOARD] Dropped out-of-order chunk 2 from UpstreamTest."));
}

}  // namespace
}  // namespace velmor
