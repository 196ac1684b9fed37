#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "protocol/session_magics.h"

namespace velmor {

// The opening exchange, both directions, all under the "AUTH" magic: the host's
// challenge, the viewer's answer with its secret and the host's verdict. The
// viewer's optional identity record between challenge and answer is the "IDNT"
// record of identity_message.h.

inline constexpr size_t kAuthChallengeSize = 12;
inline constexpr size_t kAuthResponseHeaderSize = 8;
inline constexpr size_t kAuthVerdictSize = 8;
inline constexpr uint32_t kMaxAuthSecretBytes = 256;

// The viewer must present a secret: the only mode this host sends.
inline constexpr uint8_t kAuthModeSecret = 1;
inline constexpr uint8_t kAuthFeatureBits = 0x0F;

// Why a viewer was not admitted, as both ends understand it.
enum class RefusalReason : uint8_t {
    kNone = 0,
    kDeclined = 1,     // by the user at the host
    kWrongSecret = 2,  // wrong access code or password
    kLockedOut = 3,    // after repeated failures
    kNoAnswer = 4,     // nobody at the host answered
};

// Host to viewer, first message of a session.
struct AuthChallenge {
    uint8_t mode = kAuthModeSecret;
    uint8_t featureBits = kAuthFeatureBits;
    uint16_t reserved = 2;
    uint32_t hostBuild = 0;
};

// Host to viewer, last message of the opening exchange.
struct AuthVerdict {
    bool accepted = false;
    RefusalReason reason = RefusalReason::kNone;  // kept raw: values past 4 survive a read
    bool viewOnly = false;
    // With kLockedOut: about how long until the host judges a secret from this viewer
    // again, in tens of seconds rounded up (at most 255); 0 when not said, as a host that
    // leaves the byte 0 does. A viewer that does not know the byte reads past it.
    uint8_t waitTensOfSeconds = 0;
};

std::array<uint8_t, kAuthChallengeSize> EncodeAuthChallenge(const AuthChallenge& challenge);
common::Result<AuthChallenge> DecodeAuthChallenge(std::span<const uint8_t> bytes);

// "AUTH", the u32 secret length and the secret; refuses a secret over 256 bytes.
common::Result<std::vector<uint8_t>> EncodeAuthResponse(std::string_view secret);
// The secret length from the answer's 8-byte head; refuses another magic and a
// length over 256.
common::Result<uint32_t> ParseAuthResponseHeader(std::span<const uint8_t> bytes);

std::array<uint8_t, kAuthVerdictSize> EncodeAuthVerdict(const AuthVerdict& verdict);
common::Result<AuthVerdict> DecodeAuthVerdict(std::span<const uint8_t> bytes);

}  // namespace velmor
