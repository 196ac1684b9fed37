#include "viewer/host_clipboard_reassembly.h"

#include <gtest/gtest.h>

#include <vector>

#include "clipboard/image_payload.h"
#include "foundation/wire_bytes.h"
#include "protocol/clipboard_chunk_message.h"

namespace velmor {
namespace {

ClipboardChunkHeader Chunk(uint8_t type, uint8_t flag, uint32_t index, uint64_t hash,
                           size_t length) {
    ClipboardChunkHeader header;
    header.payloadType = type;
    header.flag = flag;
    header.index = index;
    header.payloadHash = hash;
    header.chunkLength = static_cast<uint32_t>(length);
    return header;
}

// A host transfer past its type's bound is refused, naming the type, and the session
// goes on: the next transfer arrives. Files have room for their names beyond the bound.
TEST(HostClipboardReassembly, ATransferPastItsBoundIsRefusedAndTheNextArrives) {
    const std::vector<uint8_t> bound(kMaxClipboardPayloadBytes, 'x');
    const std::vector<uint8_t> one{'y'};
    for (const uint8_t type : {uint8_t{1}, uint8_t{3}}) {
        SCOPED_TRACE(static_cast<int>(type));
        HostClipboardReassembly reassembly;
        EXPECT_FALSE(reassembly.Accept(Chunk(type, 1, 0, 7, bound.size()), bound).refused);
        const auto past = reassembly.Accept(Chunk(type, 3, 1, 7, one.size()), one);
        if (type == 1) {
            EXPECT_EQ(past.refused, std::optional<uint8_t>(1));
            EXPECT_FALSE(past.completed);
        } else {
            EXPECT_FALSE(past.refused);
            ASSERT_TRUE(past.completed);
            EXPECT_EQ(past.completed->bytes.size(), kMaxClipboardPayloadBytes + 1u);
        }
        const auto next = reassembly.Accept(Chunk(type, 0, 0, 8, one.size()), one);
        ASSERT_TRUE(next.completed) << "the session did not go on";
        EXPECT_EQ(next.completed->bytes, one);
    }
}

// A picture is bounded by its pixels, whatever it takes on the wire: one that announces a
// row more than a copy may hold is refused as a picture, not taken and dropped unsaid.
TEST(HostClipboardReassembly, APictureOneRowPastItsBoundIsRefused) {
    constexpr uint8_t kPicture = 2;
    constexpr uint32_t kRow = 4096 * 4;
    for (const uint32_t announced : {uint32_t{kMaxDibBytes}, uint32_t{kMaxDibBytes} + kRow}) {
        SCOPED_TRACE(announced);
        std::vector<uint8_t> body(64, 0);
        StoreU32(body, 0, announced);
        HostClipboardReassembly reassembly;
        const auto outcome = reassembly.Accept(Chunk(kPicture, 0, 0, 9, body.size()), body);
        if (announced == kMaxDibBytes) {
            EXPECT_TRUE(outcome.completed);
            EXPECT_FALSE(outcome.refused);
        } else {
            EXPECT_FALSE(outcome.completed);
            EXPECT_EQ(outcome.refused, std::optional<uint8_t>(kPicture));
        }
    }
}

}  // namespace
}  // namespace velmor
