/*
 * Checks the discovery datagram helpers: the request and offer text built for a device id, and
 * which received bytes count as a request for this device or an offer from the wanted one. Each
 * table case passes raw bytes, embedded zeros included, through Bytes to the matcher.
 */
#include "net/discovery_datagrams.h"

#include <gtest/gtest.h>

#include <string>

namespace velmor {
namespace {

// Spans the string's full size, so bytes after an embedded zero still reach the matcher.
std::span<const char> Bytes(const std::string& text) {
    return {text.data(), text.size()};
}

TEST(DiscoveryDatagrams, RequestAndOfferNameTheDevice) {
    EXPECT_EQ(DiscoveryRequestFor("123456789"), "DISCOVER:123456789");
    EXPECT_EQ(DiscoveryOfferFor("123456789"), "OFFER:123456789");
    // OFFER: is 6 characters plus the 9-digit id, giving 15 bytes.
    EXPECT_EQ(DiscoveryOfferFor("123456789").size(), 15u);
}

TEST(DiscoveryDatagrams, OnlyAnExactRequestForThisDeviceIsAnswered) {
    const std::string me = "123456789";
    struct Case {
        std::string datagram;
        bool answered;
    };
    // A zero inside the id leaves only DISCOVER:1234 before it, so that case fails.
    const Case cases[] = {
        {"DISCOVER:123456789", true},
        {std::string("DISCOVER:123456789\0junk", 23), true},  // judged before the zero
        {"DISCOVER:987654321", false},
        {"DISCOVER:123456789\n", false},
        {"DISCOVER:12345678", false},
        {"DISCOVER:1234567890", false},
        {"DISCOVER:", false},
        {"DISCOVER", false},
        {"discover:123456789", false},
        {"OFFER:123456789", false},
        {std::string("DISCOVER:1234\0"
                     "56789",
                     18),
         false},
        {"", false},
        {std::string(600, 'D'), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsDiscoveryRequestFor(Bytes(c.datagram), me), c.answered) << c.datagram;
    }
    // With an empty own id, DISCOVER: alone would equal the request, yet it is not answered.
    EXPECT_FALSE(IsDiscoveryRequestFor(Bytes("DISCOVER:"), ""));
}

TEST(DiscoveryDatagrams, AnOfferCountsOnlyFromTheDeviceAskedFor) {
    const std::string wanted = "123456789";
    struct Case {
        std::string datagram;
        bool accepted;
    };
    // Offers follow the same rule: a trailing zero still matches, a trailing space does not.
    const Case cases[] = {
        {"OFFER:123456789", true},   {std::string("OFFER:123456789\0", 16), true},
        {"OFFER:987654321", false},  // another machine answering first
        {"OFFER:", false},           {"OFFER:1234567890", false},
        {"OFFER:123456789 ", false}, {"DISCOVER:123456789", false},
        {"offer:123456789", false},  {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsDiscoveryOfferFrom(Bytes(c.datagram), wanted), c.accepted) << c.datagram;
    }
}

}  // namespace
}  // namespace velmor
