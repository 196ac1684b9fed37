/*
 * Builds manifest bodies by hand and checks ParseManifest against them. A body is a 32-bit count,
 * then one entry per file: a 32-bit name length, that many name bytes and a 64-bit size.
 * Well-formed bodies yield the count and the total of the sizes. Truncated, empty, oversized or
 * wrapping bodies are refused.
 */
#include "clipboard/clip_transfer_manifest.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/wire_bytes.h"

namespace velmor::cliptransfer {
namespace {

std::vector<uint8_t> Manifest(uint32_t count,
                              const std::vector<std::pair<uint32_t, uint64_t>>& entries) {
    std::vector<uint8_t> body(4);
    StoreU32(body, 0, count);
    for (const auto& [nameLength, size] : entries) {
        const size_t at = body.size();
        // The resize also fills the 8 size bytes with 'n', which StoreU64 then overwrites.
        body.resize(at + 4 + nameLength + 8, 'n');
        StoreU32(body, at, nameLength);
        StoreU64(body, at + 4 + nameLength, size);
    }
    return body;
}

TEST(ClipTransferManifest, WellFormedManifestsAreSummed) {
    PendingManifest out;
    // The sizes add up to 100 + 23 = 123. A 4096-byte name is still accepted.
    auto body = Manifest(2, {{5, 100}, {4096, 23}});
    body.push_back(0xEE);  // trailing bytes are ignored
    ASSERT_TRUE(ParseManifest(body.data(), body.size(), out));
    EXPECT_EQ(out.count, 2u);
    EXPECT_EQ(out.totalBytes, 123u);

    // Each empty-named entry takes 12 bytes, so the body is 1,200,004 bytes, and 100000 sizes of 1
    // total 100000.
    const std::vector<std::pair<uint32_t, uint64_t>> empties(100000, {0, 1});
    const auto most = Manifest(100000, empties);
    ASSERT_TRUE(ParseManifest(most.data(), most.size(), out));
    EXPECT_EQ(out.totalBytes, 100000u);
}

TEST(ClipTransferManifest, MalformedManifestsAreRefused) {
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
    };
    auto cut = Manifest(1, {{3, 7}});
    // Dropping the last byte leaves the entry's 64-bit size one byte short.
    cut.pop_back();
    const Case cases[] = {
        {"too short", {1, 0, 0}},
        {"count without its entry", Manifest(1, {})},
        {"count of zero", Manifest(0, {})},
        {"count past the limit", Manifest(100001, {{0, 0}})},
        {"name of 4097 bytes", Manifest(1, {{4097, 1}})},
        {"size cut short", cut},
        {"sizes whose sum wraps", Manifest(2, {{1, UINT64_MAX}, {1, 2}})},
    };
    for (const Case& c : cases) {
        PendingManifest out;
        EXPECT_FALSE(ParseManifest(c.body.data(), c.body.size(), out)) << c.what;
    }
    PendingManifest out;
    EXPECT_FALSE(ParseManifest(nullptr, 8, out));
}

}  // namespace
}  // namespace velmor::cliptransfer
