/*
 * Encodes and decodes the fixed opening messages at set offsets, using the little-endian helpers.
 * Writers fill arrays or vectors; readers take fixed-size spans, check the magic wherever the span
 * includes it, and bound each claimed length. An oversized field gives a failed Result with a
 * formatted message instead of bytes.
 */
#include "host/opening_messages.h"

#include <fmt/format.h>

#include "host/little_endian.h"

namespace velmor::sessionauth {
namespace {

using common::ErrorCode;
using common::Fail;
using le::PutU16;
using le::PutU32;
using le::ReadU16;
using le::ReadU32;

// Copies the characters as raw bytes after the header.
void Append(std::vector<uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

// Lets a caller compare the first four bytes against kAuthMagic or kIdentityMagic.
uint32_t ReadMagic(std::span<const uint8_t, 4> bytes) {
    return ReadU32(bytes.data());
}

std::array<uint8_t, kAuthChallengeBytes> WriteAuthChallenge(const AuthChallenge& challenge) {
    // The layout is magic at bytes 0–3, mode at 4, feature bits at 5, reserved at 6–7 and host
    // build at 8–11.
    std::array<uint8_t, kAuthChallengeBytes> bytes{};
    PutU32(bytes.data(), kAuthMagic);
    bytes[4] = challenge.mode;
    bytes[5] = challenge.featureBits;
    PutU16(bytes.data() + 6, challenge.reserved);
    PutU32(bytes.data() + 8, challenge.hostBuild);
    return bytes;
}

common::Result<AuthChallenge> ReadAuthChallenge(
    std::span<const uint8_t, kAuthChallengeBytes> bytes) {
    if (ReadU32(bytes.data()) != kAuthMagic) {
        return Fail(ErrorCode::kInvalidArgument, "authorisation challenge without AUTH magic");
    }
    // The fields are read back at the same offsets WriteAuthChallenge uses.
    return AuthChallenge{bytes[4], bytes[5], ReadU16(bytes.data() + 6), ReadU32(bytes.data() + 8)};
}

common::Result<std::vector<uint8_t>> WriteIdentityRecord(std::string_view name,
                                                         std::string_view organisation) {
    // Checking first also guarantees the uint16_t casts below cannot truncate, since 192 fits.
    if (name.size() > kMaxIdentityPartBytes || organisation.size() > kMaxIdentityPartBytes) {
        return Fail(ErrorCode::kInvalidArgument,
                    fmt::format("identity of {}+{} bytes exceeds {} per part", name.size(),
                                organisation.size(), kMaxIdentityPartBytes));
    }
    // The 12-byte header holds the magic, the two 16-bit lengths at 4 and 6, and bytes 8–11 left
    // zero. A name "Ann" with an empty organisation gives 15 bytes in all.
    std::vector<uint8_t> out(kIdentityHeaderBytes);
    PutU32(out.data(), kIdentityMagic);
    PutU16(out.data() + 4, static_cast<uint16_t>(name.size()));
    PutU16(out.data() + 6, static_cast<uint16_t>(organisation.size()));
    Append(out, name);
    Append(out, organisation);
    return out;
}

common::Result<IdentityLengths> ReadIdentityLengths(std::span<const uint8_t, 8> bytes) {
    // The span starts after the magic, so offsets 0, 2 and 4 here are record bytes 4, 6 and 8.
    const IdentityLengths lengths{ReadU16(bytes.data()), ReadU16(bytes.data() + 2),
                                  ReadU32(bytes.data() + 4)};
    if (lengths.nameBytes > kMaxIdentityPartBytes ||
        lengths.organisationBytes > kMaxIdentityPartBytes) {
        return Fail(ErrorCode::kInvalidArgument,
                    fmt::format("identity claims {}+{} bytes", lengths.nameBytes,
                                lengths.organisationBytes));
    }
    return lengths;
}

common::Result<std::vector<uint8_t>> WriteAuthResponse(std::string_view secret) {
    if (secret.size() > kMaxSecretBytes) {
        return Fail(ErrorCode::kInvalidArgument,
                    fmt::format("secret of {} bytes exceeds {}", secret.size(), kMaxSecretBytes));
    }
    std::vector<uint8_t> out(kAuthResponseHeaderBytes);
    PutU32(out.data(), kAuthMagic);
    // The 32-bit length sits at offset 4 and the secret follows, so a 5-byte secret makes 13
    // bytes.
    PutU32(out.data() + 4, static_cast<uint32_t>(secret.size()));
    Append(out, secret);
    return out;
}

common::Result<uint32_t> ReadSecretLength(std::span<const uint8_t, 4> bytes) {
    const uint32_t length = ReadU32(bytes.data());
    // The wire can claim any 32-bit length; only values up to kMaxSecretBytes pass.
    if (length > kMaxSecretBytes) {
        return Fail(ErrorCode::kInvalidArgument,
                    fmt::format("secret length {} exceeds {}", length, kMaxSecretBytes));
    }
    return length;
}

std::array<uint8_t, kAuthVerdictBytes> WriteAuthVerdict(const AuthVerdict& verdict) {
    std::array<uint8_t, kAuthVerdictBytes> bytes{};
    PutU32(bytes.data(), kAuthMagic);
    // accepted is at byte 4, reason at 5 and viewOnly at 6; byte 7 stays zero.
    bytes[4] = verdict.accepted ? 1 : 0;
    bytes[5] = static_cast<uint8_t>(verdict.reason);
    bytes[6] = verdict.viewOnly ? 1 : 0;
    return bytes;
}

common::Result<AuthVerdict> ReadAuthVerdict(std::span<const uint8_t, kAuthVerdictBytes> bytes) {
    if (ReadU32(bytes.data()) != kAuthMagic) {
        return Fail(ErrorCode::kInvalidArgument, "authorisation verdict without AUTH magic");
    }
    // accepted is true for any non-zero byte, but viewOnly only for exactly 1, the value the
    // writer puts there.
    return AuthVerdict{bytes[4] != 0, static_cast<RefusalReason>(bytes[5]), bytes[6] == 1};
}

}  // namespace velmor::sessionauth
