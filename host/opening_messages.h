#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace velmor::sessionauth {

// The opening exchange of a session: the host's challenge, the viewer's optional
// identity record and its secret, and the host's verdict. Little-endian; each magic's
// four bytes spell its name on the wire. Layouts only: the I/O is elsewhere.

inline constexpr uint32_t kAuthMagic = 0x48545541;      // "AUTH"
inline constexpr uint32_t kIdentityMagic = 0x544E4449;  // "IDNT"

inline constexpr std::size_t kAuthChallengeBytes = 12;
inline constexpr std::size_t kIdentityHeaderBytes = 12;
inline constexpr std::size_t kAuthResponseHeaderBytes = 8;
inline constexpr std::size_t kAuthVerdictBytes = 8;

// Longest name and organisation accepted during authorisation, each.
inline constexpr uint16_t kMaxIdentityPartBytes = 192;
// Longest secret a viewer may present.
inline constexpr uint32_t kMaxSecretBytes = 256;

// 1: the viewer must present a secret; the only mode this host sends.
inline constexpr uint8_t kAuthModeSecret = 1;
inline constexpr uint8_t kAuthFeatureBits = 0x0F;

enum class RefusalReason : uint8_t {
    kNone = 0,
    kDeclined = 1,
    kWrongSecret = 2,
    kLockedOut = 3,
    kNoAnswer = 4,
};

struct AuthChallenge {
    uint8_t mode = kAuthModeSecret;
    uint8_t featureBits = kAuthFeatureBits;
    uint16_t reserved = 2;
    uint32_t hostBuild = 0;
};

// The identity header's fields after its magic.
struct IdentityLengths {
    uint16_t nameBytes = 0;
    uint16_t organisationBytes = 0;
    uint32_t reserved = 0;
};

struct AuthVerdict {
    bool accepted = false;
    RefusalReason reason = RefusalReason::kNone;
    bool viewOnly = false;
};

uint32_t ReadMagic(std::span<const uint8_t, 4> bytes);

std::array<uint8_t, kAuthChallengeBytes> WriteAuthChallenge(const AuthChallenge& challenge);
// Fails unless the bytes start with the "AUTH" magic.
common::Result<AuthChallenge> ReadAuthChallenge(
    std::span<const uint8_t, kAuthChallengeBytes> bytes);

// The whole identity record; each part must be at most kMaxIdentityPartBytes.
common::Result<std::vector<uint8_t>> WriteIdentityRecord(std::string_view name,
                                                         std::string_view organisation);
// The 8 bytes after the "IDNT" magic. Fails when either part is longer than the limit.
common::Result<IdentityLengths> ReadIdentityLengths(std::span<const uint8_t, 8> bytes);

// The viewer's answer: "AUTH", the length and the secret; the secret must be at most
// kMaxSecretBytes.
common::Result<std::vector<uint8_t>> WriteAuthResponse(std::string_view secret);
// The secret length after the response's "AUTH" magic; fails above kMaxSecretBytes.
common::Result<uint32_t> ReadSecretLength(std::span<const uint8_t, 4> bytes);

std::array<uint8_t, kAuthVerdictBytes> WriteAuthVerdict(const AuthVerdict& verdict);
// Fails unless the bytes start with the "AUTH" magic.
common::Result<AuthVerdict> ReadAuthVerdict(std::span<const uint8_t, kAuthVerdictBytes> bytes);

}  // namespace velmor::sessionauth
