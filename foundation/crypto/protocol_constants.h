#pragma once

#include <string_view>

namespace velmor::crypto {

// Both ends must hold the same three values: the SHA-256 of the protocol name salts
// the key derivation, and each label names the key of one direction.
inline constexpr std::string_view kProtocolName = "Velmor_P256_GCM";
inline constexpr std::string_view kInitiatorToResponderLabel = "VelmorI2R";
inline constexpr std::string_view kResponderToInitiatorLabel = "VelmorR2I";

static_assert(kProtocolName.size() == 15);
static_assert(kInitiatorToResponderLabel.size() == 9);
static_assert(kResponderToInitiatorLabel.size() == 9);

}  // namespace velmor::crypto
