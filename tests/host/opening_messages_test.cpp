/*
 * Checks the byte layouts of the opening handshake messages: the auth challenge, identity record,
 * auth response and auth verdict. Each writer's output is compared with exact bytes, read back
 * through its reader, and pushed past its size limits. Every message starts with a four-byte
 * magic, and each reader refuses input that carries another magic.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/opening_messages.h"

namespace velmor::sessionauth {
namespace {

std::string AsText(std::span<const uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(OpeningMessagesTest, WireBytesSpellTheMagicsAndFollowTheLayouts) {
    const auto challenge = WriteAuthChallenge(AuthChallenge{.hostBuild = 520});
    EXPECT_EQ(AsText(challenge), std::string("AUTH\x01\x0F\x02\x00\x08\x02\x00\x00", 12));

    // The identity record is the magic and an eight-byte header holding the two lengths, then the
    // name and organisation bytes back to back with no separator, so "Ann" and "Org" give 4 + 8 +
    // 6 = 18 bytes.
    const auto identity = WriteIdentityRecord("Ann", "Org");
    ASSERT_TRUE(identity);
    EXPECT_EQ(AsText(*identity), std::string("IDNT\x03\x00\x03\x00\x00\x00\x00\x00"
                                             "AnnOrg",
                                             18));

    // The response is the magic, a four-byte length, then the secret's text: 4 + 4 + 7 = 15 bytes
    // for "123 456".
    const auto response = WriteAuthResponse("123 456");
    ASSERT_TRUE(response);
    EXPECT_EQ(AsText(*response), std::string("AUTH\x07\x00\x00\x00"
                                             "123 456",
                                             15));

    const auto refused = WriteAuthVerdict({false, RefusalReason::kWrongSecret, false});
    EXPECT_EQ(AsText(refused), std::string("AUTH\x00\x02\x00\x00", 8));
    const auto admitted = WriteAuthVerdict({true, RefusalReason::kNone, false});
    EXPECT_EQ(AsText(admitted), std::string("AUTH\x01\x00\x00\x00", 8));
}

TEST(OpeningMessagesTest, ReadersTakeBackWhatWritersWrote) {
    const auto challenge = ReadAuthChallenge(WriteAuthChallenge(AuthChallenge{.hostBuild = 385}));
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->mode, kAuthModeSecret);
    EXPECT_EQ(challenge->featureBits, 0x0F);
    EXPECT_EQ(challenge->reserved, 2);
    EXPECT_EQ(challenge->hostBuild, 385u);

    const auto verdict = ReadAuthVerdict(WriteAuthVerdict({false, RefusalReason::kNoAnswer, true}));
    ASSERT_TRUE(verdict);
    EXPECT_FALSE(verdict->accepted);
    EXPECT_EQ(verdict->reason, RefusalReason::kNoAnswer);
    EXPECT_TRUE(verdict->viewOnly);

    // 192 bytes is the largest name or organisation the writer accepts (193 is refused below), so
    // this checks the limit itself survives the round trip.
    const auto identity = WriteIdentityRecord(std::string(192, 'n'), std::string(192, 'o'));
    ASSERT_TRUE(identity);
    // Skips the four magic bytes, so the reader sees only the eight-byte length header.
    const auto lengths = ReadIdentityLengths(std::span<const uint8_t, 8>(identity->data() + 4, 8));
    ASSERT_TRUE(lengths);
    EXPECT_EQ(lengths->nameBytes, 192);
    EXPECT_EQ(lengths->organisationBytes, 192);
    EXPECT_EQ(ReadMagic(std::span<const uint8_t, 4>(identity->data(), 4)), kIdentityMagic);
}

TEST(OpeningMessagesTest, LimitsAndForeignMagicsAreRefused) {
    EXPECT_FALSE(WriteIdentityRecord(std::string(193, 'n'), ""));
    EXPECT_FALSE(WriteIdentityRecord("", std::string(193, 'o')));
    EXPECT_FALSE(WriteAuthResponse(std::string(257, '1')));
    EXPECT_TRUE(WriteAuthResponse(std::string(256, '1')));

    // The header's first two bytes are the name length and the next two the organisation length,
    // low byte first. So {0, 1, ...} asks for 256 name bytes and is refused, like 193.
    const struct {
        std::array<uint8_t, 8> bytes;
        bool ok;
    } identities[] = {
        {{192, 0, 192, 0, 0, 0, 0, 0}, true},
        {{193, 0, 0, 0, 0, 0, 0, 0}, false},
        {{0, 0, 193, 0, 0, 0, 0, 0}, false},
        {{0, 1, 0, 0, 0, 0, 0, 0}, false},
    };
    for (const auto& c : identities) {
        EXPECT_EQ(ReadIdentityLengths(c.bytes).has_value(), c.ok);
    }

    // Four-byte lengths, low byte first: {0, 1, 0, 0} is 256, the largest secret allowed, and {1,
    // 1, 0, 0} is 257.
    const std::array<uint8_t, 4> len256{0, 1, 0, 0};
    const std::array<uint8_t, 4> len257{1, 1, 0, 0};
    const std::array<uint8_t, 4> huge{0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(*ReadSecretLength(len256), 256u);
    EXPECT_FALSE(ReadSecretLength(len257));
    EXPECT_FALSE(ReadSecretLength(huge));

    auto foreign = WriteAuthVerdict({true, RefusalReason::kNone, false});
    // The verdict's magic is overwritten with the identity record's first letter, so a message of
    // the wrong kind must not pass as a verdict.
    foreign[0] = 'I';
    EXPECT_FALSE(ReadAuthVerdict(foreign));
    auto notAChallenge = WriteAuthChallenge({});
    notAChallenge[3] = 'X';
    EXPECT_FALSE(ReadAuthChallenge(notAChallenge));
}

}  // namespace
}  // namespace velmor::sessionauth
