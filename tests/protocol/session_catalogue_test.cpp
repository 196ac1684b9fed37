/*
 * Checks the session message catalogue against its four-byte magics. Each row's magic, stored into
 * a wire buffer, must spell its name forward or reversed according to its form and match a fixed
 * table of wire bytes. FindMessageSpec must return the row itself, and only the cursor and audio
 * rows may carry the two-call flag.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "protocol/session_catalogue.h"
#include "protocol/session_magics.h"

namespace velmor {
namespace {

// Lays the magic out exactly as StoreU32 puts it at offset 0, so these tests compare bytes in wire
// order rather than numeric values.
std::string WireBytes(uint32_t magic) {
    std::array<uint8_t, 4> wire{};
    StoreU32(wire, 0, magic);
    return std::string(wire.begin(), wire.end());
}

TEST(SessionCatalogueTest, SpelledMagicsTravelAsTheirNameAndOthersReversed) {
    for (const MessageSpec& spec : SessionCatalogue()) {
        std::string expected(spec.name);
        // Rows of kFourChar form expect the name reversed; every other row must store its name as
        // written.
        if (spec.form == MagicForm::kFourChar) {
            std::reverse(expected.begin(), expected.end());
        }
        EXPECT_EQ(WireBytes(spec.magic), expected) << spec.name;
    }
}

TEST(SessionCatalogueTest, WireBytesMatchTheGivenExamples) {
    const struct {
        uint32_t magic;
        std::string wire;
    } cases[] = {
        {kMagicInput, "\x54\x50\x4E\x49"},
        {kMagicTileFrame, "\x52\x4D\x4C\x56"},
        {kMagicCallRoster, "\x4C\x4C\x41\x43"},
        {kMagicAuth, "AUTH"},
        {kMagicIdentity, "IDNT"},
        {kMagicKeepAlive, "KEEP"},
        {kMagicNotice, "NOTC"},
        {kMagicClipboard, "CLIP"},
        {kMagicCursor, "CURS"},
        {kMagicAudio, "AUDO"},
        {kMagicCamera, " MAC"},
        {kMagicChat, "!THC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WireBytes(c.magic), c.wire) << std::hex << c.magic;
    }
}

TEST(SessionCatalogueTest, EveryMagicHasOneRow) {
    const auto catalogue = SessionCatalogue();
    EXPECT_EQ(catalogue.size(), 19u);
    for (const MessageSpec& spec : catalogue) {
        // Comparing pointers, not contents, proves each magic leads to its own row, so two rows
        // sharing a magic could not both pass.
        EXPECT_EQ(FindMessageSpec(spec.magic), &spec) << spec.name;
    }
    EXPECT_EQ(FindMessageSpec(0x12345678), nullptr);
}

TEST(SessionCatalogueTest, OnlyCursorAndScreenAudioTakeTwoCalls) {
    for (const MessageSpec& spec : SessionCatalogue()) {
        const bool twoCalls = spec.magic == kMagicCursor || spec.magic == kMagicAudio;
        EXPECT_EQ(spec.twoCalls, twoCalls) << spec.name;
    }
}

}  // namespace
}  // namespace velmor
