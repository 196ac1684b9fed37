/*
 * Checks the line the copying end shows when a copy is too large to send, and SizeText, which
 * renders byte counts. A size is shown in a binary unit with at most one decimal. If that figure
 * would read as a whole number, it is shown as exact bytes with thousands separators instead. When
 * the copy's size is shown in bytes, the bound's own byte count is shown beside it.
 */
#include "clipboard/oversized_copy.h"

#include <gtest/gtest.h>

#include "clipboard/clipboard_payload.h"
#include "clipboard/received_files_bounds.h"

namespace velmor {
namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr auto kText = static_cast<uint8_t>(ClipboardPayloadType::kText);
constexpr auto kPicture = static_cast<uint8_t>(ClipboardPayloadType::kImage);
constexpr auto kFiles = static_cast<uint8_t>(ClipboardPayloadType::kFiles);

// The person who copied too much reads a size that differs from the bound it passed,
// however little it passed it by, in words that fit what was copied.
TEST(OversizedCopy, TheCopyingEndSaysASizeThatReadsApartFromTheBound) {
    struct Case {
        uint8_t type;
        uint64_t bytes;
        const char* line;
    };
    // 64 MiB + 1 byte is 64.000001 MiB, which would read as 64, the bound, so both sides show
    // bytes; 47.25 MiB reads 47.2.
    const Case cases[] = {
        {kText, 64 * kMiB + 1,
         "[!] The text copied here (67,108,865 bytes) is more than the 64 MiB (67,108,864 "
         "bytes) a copy may hold: it was not sent to Bob."},
        {kText, 100 * kMiB,
         "[!] The text copied here (100 MiB) is more than the 64 MiB a copy may hold: it was not "
         "sent to Bob."},
        {kFiles, 64 * kMiB + 1,
         "[!] The files copied here (67,108,865 bytes) are more than the 64 MiB (67,108,864 "
         "bytes) a copy may hold: it was not sent to Bob."},
        {kFiles, 70 * kMiB + kMiB / 2,
         "[!] The files copied here (70.5 MiB) are more than the 64 MiB a copy may hold: it was "
         "not sent to Bob."},
        // One row of a 4096 pixels wide picture past the bound.
        {kPicture, 32 * kMiB + 4096 * 4,
         "[!] The picture copied here (33,570,816 bytes) is more than the 32 MiB (33,554,432 "
         "bytes) of pixels a copy may hold: it was not sent to Bob."},
        {kPicture, 47 * kMiB + kMiB / 4,
         "[!] The picture copied here (47.2 MiB) is more than the 32 MiB of pixels a copy may "
         "hold: it was not sent to Bob."},
    };
    for (const Case& c : cases) {
        // The payload type picks the noun (text, files, picture) and the bound; the picture bound
        // counts pixels only.
        EXPECT_EQ(CopyNotSentLine({c.type, c.bytes}, "Bob"), c.line);
    }
}

TEST(OversizedCopy, SizesShowWholeUnitsPlainAndNeverRoundOntoAWholeFigure) {
    struct Case {
        uint64_t bytes;
        const char* text;
    };
    // 1025 bytes would round to 1.0 KiB, so it stays in bytes. 1 reads singular. GiB is the
    // largest unit, so 5 TiB reads 5120 GiB.
    const Case cases[] = {
        {0, "0 bytes"},           {1, "1 byte"},
        {1023, "1,023 bytes"},    {1024, "1 KiB"},
        {1536, "1.5 KiB"},        {1025, "1,025 bytes"},
        {64 * kMiB, "64 MiB"},    {64 * kMiB - 1, "67,108,863 bytes"},
        {4ull << 30, "4 GiB"},    {(4ull << 30) + (1ull << 29), "4.5 GiB"},
        {5ull << 40, "5120 GiB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
    }
}

}  // namespace
}  // namespace velmor
