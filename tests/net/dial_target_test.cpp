/*
 * Checks how text typed into the dial box is sorted into an address, a device ID or a rejection,
 * and how an address with an optional port becomes an IPv4 socket address. Each test walks a table
 * of cases and tags every failed expectation with its input, so one run reports every case that
 * fails.
 */
#include "net/dial_target.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "foundation/local_addresses.h"

namespace velmor {
namespace {

using Kind = DialTargetKind::Kind;

// The address check is exact: only lowercase "localhost" is an address, so "LOCALHOST" is
// rejected. "::1" is sorted as an address here even though ParseDialAddress refuses it later. A
// device ID needs exactly nine digits once spaces, dashes and letters are dropped: "abc123456789"
// still yields 123456789, while 8 or 10 digits are rejected. `digits` stays empty for anything
// that is not an ID.
TEST(DialTarget, ClassifiesTypedText) {
    struct Case {
        std::string typed;
        Kind kind;
        std::string digits;
    };
    const Case cases[] = {
        {"192.168.1.20", Kind::kAddress, ""},
        {"127.0.0.1:9876", Kind::kAddress, ""},
        {"localhost", Kind::kAddress, ""},
        {"::1", Kind::kAddress, ""},
        {"LOCALHOST", Kind::kRejected, ""},
        {"123456789", Kind::kDeviceId, "123456789"},
        {"123 456 789", Kind::kDeviceId, "123456789"},
        {"123-456-789", Kind::kDeviceId, "123456789"},
        {"abc123456789", Kind::kDeviceId, "123456789"},
        {"12345678", Kind::kRejected, ""},
        {"1234567890", Kind::kRejected, ""},
        {"", Kind::kRejected, ""},
    };
    for (const Case& c : cases) {
        const DialTargetKind kind = ClassifyDialTarget(c.typed);
        EXPECT_EQ(kind.kind, c.kind) << c.typed;
        EXPECT_EQ(kind.digits, c.digits) << c.typed;
    }
}

TEST(DialTarget, ParsesAddressesWithOptionalPort) {
    struct Case {
        std::string text;
        std::string host;
        uint16_t port;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", 9876}, {"127.0.0.1:9876", "127.0.0.1", 9876},
        {"10.1.2.3:1", "10.1.2.3", 1},    {"10.1.2.3:65535", "10.1.2.3", 65535},
        {"localhost", "127.0.0.1", 9876}, {"localhost:4000", "127.0.0.1", 4000},
    };
    for (const Case& c : cases) {
        const auto address = ParseDialAddress(c.text, 9876);
        ASSERT_TRUE(address) << c.text;
        EXPECT_EQ(DottedIpv4(address->sin_addr), c.host) << c.text;
        EXPECT_EQ(ntohs(address->sin_port), c.port) << c.text;
    }
}

// Every refusal carries kInvalidArgument. The inputs include an empty, zero, out-of-range,
// non-numeric, space-led or repeated port, a wrong count of parts, an octet of 256, surrounding
// spaces, host names and IPv6 in either form.
TEST(DialTarget, RefusesTextThatIsNoIpv4AddressOrPort) {
    for (const char* text : {"host.example", "::1", "[::1]:9876", "127.0.0.1:", "127.0.0.1:0",
                             "127.0.0.1:65536", "127.0.0.1:99999999999", "127.0.0.1:-1",
                             "127.0.0.1:12ab", "127.0.0.1: 80", "127.0.0.1:80:81", "1.2.3",
                             "1.2.3.4.5", "256.1.1.1", " 127.0.0.1", "127.0.0.1 ", ".", ":"}) {
        const auto address = ParseDialAddress(text, 9876);
        ASSERT_FALSE(address) << text;
        EXPECT_EQ(address.error().code, common::ErrorCode::kInvalidArgument) << text;
    }
}

}  // namespace
}  // namespace velmor
