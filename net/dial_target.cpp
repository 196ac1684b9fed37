/*
 * Reads what the user typed for the dialler. ClassifyDialTarget sorts it into an address, a device
 * ID or neither, and ParseDialAddress turns an address into a sockaddr_in. DialTargetProblem
 * combines both with LooksLikeIpv6 to give the reason shown to the user, and GroupedDeviceId
 * formats IDs for display.
 */
#include "net/dial_target.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace velmor {

using common::ErrorCode;
using common::Fail;

DialTargetKind ClassifyDialTarget(std::string_view typed) {
    // Any '.' or ':' wins over the digit count: "123.456.789" counts as an address, then fails to
    // parse.
    if (typed.find_first_of(".:") != std::string_view::npos || typed == "localhost") {
        return {DialTargetKind::Kind::kAddress, {}};
    }
    // Separators are dropped before counting, so "123-456-789" is an ID and "12345678" is
    // rejected.
    std::string digits;
    std::copy_if(typed.begin(), typed.end(), std::back_inserter(digits),
                 [](char c) { return c >= '0' && c <= '9'; });
    if (digits.size() == 9) {
        return {DialTargetKind::Kind::kDeviceId, digits};
    }
    return {};
}

common::Result<sockaddr_in> ParseDialAddress(std::string_view text, uint16_t defaultPort) {
    std::string_view host = text;
    uint16_t port = defaultPort;
    // Splits at the first colon: for "fe80::1" the port text ":1" fails, which is why
    // DialTargetProblem tests LooksLikeIpv6 first.
    if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        const std::string_view portText = text.substr(colon + 1);
        unsigned value = 0;
        const auto [end, error] =
            std::from_chars(portText.data(), portText.data() + portText.size(), value);
        // Refuses an empty port, no number, trailing characters ("80x"), 0 and anything above
        // 65535 ("70000"). An overflowing number fails in from_chars.
        if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() ||
            value == 0 || value > 65535) {
            return Fail(ErrorCode::kInvalidArgument, "not a port number: " + std::string(portText));
        }
        port = static_cast<uint16_t>(value);
    }
    // "localhost" is mapped only as the whole host part, so "localhost:5000" works.
    const std::string hostText = host == "localhost" ? "127.0.0.1" : std::string(host);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // AF_INET inet_pton takes only a dotted-decimal quad, so host names fail here.
    if (inet_pton(AF_INET, hostText.c_str(), &address.sin_addr) != 1) {
        return Fail(ErrorCode::kInvalidArgument, "not an IPv4 address: " + hostText);
    }
    return address;
}

bool LooksLikeIpv6(std::string_view typed) {
    // One colon is host:port, so only two or more colons, or a leading bracket, count as IPv6.
    return typed.starts_with('[') || std::ranges::count(typed, ':') >= 2;
}

std::string DialTargetProblem(std::string_view typed) {
    switch (ClassifyDialTarget(typed).kind) {
        case DialTargetKind::Kind::kDeviceId:
            return {};
        case DialTargetKind::Kind::kRejected:
            return "That is not a 9-digit ID or an address.";
        case DialTargetKind::Kind::kAddress:
            break;
    }
    if (LooksLikeIpv6(typed)) {
        return "IPv6 addresses are not supported: type an IPv4 address or a 9-digit ID.";
    }
    // Port 1 is a placeholder; only whether the text parses matters here.
    if (!ParseDialAddress(typed, 1)) {
        return "That is not an IPv4 address.";
    }
    return {};
}

std::string GroupedDeviceId(std::string_view typed) {
    const DialTargetKind kind = ClassifyDialTarget(typed);
    if (kind.kind != DialTargetKind::Kind::kDeviceId) {
        return std::string(typed);
    }
    const std::string& d = kind.digits;
    // The digits are exactly nine, so "123456789" becomes "123 456 789".
    return d.substr(0, 3) + " " + d.substr(3, 3) + " " + d.substr(6);
}

}  // namespace velmor
