#include "viewer/host_clipboard_reassembly.h"

#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
}  // namespace velmor
