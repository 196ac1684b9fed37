/*
 * Tests the authorisation messages: the host's challenge, the response carrying the secret, and
 * the verdict. Exact wire bytes are pinned, encoders and decoders are checked to agree, and the
 * response length limit, short heads and a different magic are all refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocol/auth_messages.h"

namespace velmor {
namespace {

// Copies the bytes into a string, so literals with embedded zero bytes compare exactly.
std::string AsText(std::span<const uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(AuthMessagesTest, WireBytesSpellAuthAndFollowTheLayouts) {
    // Multi-byte fields are little-endian: hostBuild 520 is 0x208, written as 08 02 00 00 after
    // the mode, feature and reserved bytes.
    EXPECT_EQ(AsText(EncodeAuthChallenge(AuthChallenge{.hostBuild = 520})),
              std::string("AUTH\x01\x0F\x02\x00\x08\x02\x00\x00", 12));
    // A four-byte length, here 7, follows the magic, then the secret itself: 4 + 4 + 7 = 15 bytes.
    const auto response = EncodeAuthResponse("123 456");
    ASSERT_TRUE(response);
    EXPECT_EQ(AsText(*response), std::string("AUTH\x07\x00\x00\x00"
                                             "123 456",
                                             15));
    EXPECT_EQ(AsText(EncodeAuthVerdict({false, RefusalReason::kWrongSecret, false})),
              std::string("AUTH\x00\x02\x00\x00", 8));
    EXPECT_EQ(AsText(EncodeAuthVerdict({true, RefusalReason::kNone, false})),
              std::string("AUTH\x01\x00\x00\x00", 8));
}

TEST(AuthMessagesTest, ReadersTakeBackWhatWritersWrote) {
    const auto challenge =
        DecodeAuthChallenge(EncodeAuthChallenge(AuthChallenge{.hostBuild = 385}));
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->mode, kAuthModeSecret);
    EXPECT_EQ(challenge->featureBits, 0x0F);
    EXPECT_EQ(challenge->reserved, 2);
    EXPECT_EQ(challenge->hostBuild, 385u);

    const auto verdict =
        DecodeAuthVerdict(EncodeAuthVerdict({false, RefusalReason::kNoAnswer, true}));
    ASSERT_TRUE(verdict);
    EXPECT_FALSE(verdict->accepted);
    EXPECT_EQ(verdict->reason, RefusalReason::kNoAnswer);
    EXPECT_TRUE(verdict->viewOnly);

    // 256 bytes is the longest secret accepted; 257 is refused below, both by the encoder and by a
    // header that declares it.
    const auto longest = EncodeAuthResponse(std::string(256, '7'));
    ASSERT_TRUE(longest);
    EXPECT_EQ(*ParseAuthResponseHeader(*longest), 256u);
}

TEST(AuthMessagesTest, LimitsShortHeadsAndForeignMagicsAreRefused) {
    EXPECT_FALSE(EncodeAuthResponse(std::string(257, '1')));
    const struct {
        const char* what;
        std::string bytes;
    } badResponses[] = {
        {"length 257", std::string("AUTH\x01\x01\x00\x00", 8)},
        {"length 2^32-1", std::string("AUTH\xff\xff\xff\xff", 8)},
        {"identity magic", std::string("IDNT\x01\x00\x00\x00", 8)},
        {"short head", std::string("AUTH\x01\x00\x00", 7)},
    };
    // The header parser refuses a declared length over 256, a different magic and a head shorter
    // than 8 bytes.
    for (const auto& c : badResponses) {
        const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_FALSE(ParseAuthResponseHeader(std::span(data, c.bytes.size()))) << c.what;
    }

    // Changing one magic byte makes each decoder refuse, and so does a challenge cut to 11 of its
    // 12 bytes.
    auto foreign = EncodeAuthVerdict({true, RefusalReason::kNone, false});
    foreign[0] = 'I';
    EXPECT_FALSE(DecodeAuthVerdict(foreign));
    auto notAChallenge = EncodeAuthChallenge({});
    notAChallenge[3] = 'X';
    EXPECT_FALSE(DecodeAuthChallenge(notAChallenge));
    EXPECT_FALSE(DecodeAuthChallenge(std::span(notAChallenge).first(11)));
}

}  // namespace
}  // namespace velmor
