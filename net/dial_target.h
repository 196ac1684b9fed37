#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor {

// What the user typed, read as the dialler reads it.
struct DialTargetKind {
    enum class Kind { kAddress, kDeviceId, kRejected };
    Kind kind = Kind::kRejected;
    // The nine digits for a device ID; empty otherwise.
    std::string digits;
};

// An address is text with a '.' or ':', or exactly "localhost"; otherwise text whose
// digits (every other character dropped) number exactly nine is a device ID.
DialTargetKind ClassifyDialTarget(std::string_view typed);

// An IPv6 address as people type one: with brackets ("[::1]:9876"), or with two colons or
// more ("fe80::1", "2001:db8::5%eth0"). Every address this program dials is IPv4.
bool LooksLikeIpv6(std::string_view typed);

// Why `typed` cannot be dialled, in the words the Connect card and the device form show;
// empty when a dial can try it.
std::string DialTargetProblem(std::string_view typed);

// A device ID as people read it, "123 456 789": the digits of `typed` in threes when
// there are nine of them; otherwise `typed` as it is.
std::string GroupedDeviceId(std::string_view typed);

// Reads a dotted IPv4 address with an optional ":port" ("localhost" stands for
// 127.0.0.1). Host names, IPv6 literals and bad ports are errors, never a connect to
// the all-zero address.
common::Result<sockaddr_in> ParseDialAddress(std::string_view text, uint16_t defaultPort);

}  // namespace velmor
