/*
 * Builds and checks the discovery request and offer texts. Both checks go through NamesDevice,
 * which takes the text before the first zero byte and matches it exactly against a prefix followed
 * by a device ID.
 */
#include "net/discovery_datagrams.h"

#include <algorithm>

namespace velmor {
namespace {

constexpr std::string_view kDiscoverPrefix = "DISCOVER:";
constexpr std::string_view kOfferPrefix = "OFFER:";

// When there is no zero byte, the whole span is the text. When the first byte is zero, the text is
// empty and matches nothing.
std::string_view TextBeforeZero(std::span<const char> datagram) {
    const auto end = std::find(datagram.begin(), datagram.end(), '\0');
    return {datagram.data(), static_cast<size_t>(end - datagram.begin())};
}

bool NamesDevice(std::span<const char> datagram, std::string_view prefix,
                 std::string_view deviceId) {
    const std::string_view text = TextBeforeZero(datagram);
    // The size test rejects trailing bytes: with ID "42", "DISCOVER:42" matches but "DISCOVER:421"
    // fails on length. An empty ID never matches.
    return !deviceId.empty() && text.size() == prefix.size() + deviceId.size() &&
           text.starts_with(prefix) && text.substr(prefix.size()) == deviceId;
}

}  // namespace

std::string DiscoveryRequestFor(std::string_view deviceId) {
    return std::string(kDiscoverPrefix) + std::string(deviceId);
}

std::string DiscoveryOfferFor(std::string_view deviceId) {
    return std::string(kOfferPrefix) + std::string(deviceId);
}

bool IsDiscoveryRequestFor(std::span<const char> datagram, std::string_view myDeviceId) {
    return NamesDevice(datagram, kDiscoverPrefix, myDeviceId);
}

bool IsDiscoveryOfferFrom(std::span<const char> datagram, std::string_view wantedDeviceId) {
    return NamesDevice(datagram, kOfferPrefix, wantedDeviceId);
}

}  // namespace velmor
