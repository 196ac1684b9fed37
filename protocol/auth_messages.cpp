#include "protocol/auth_messages.h"

namespace velmor {

std::array<uint8_t, kAuthChallengeSize> EncodeAuthChallenge(const AuthChallenge& challenge) {
    std::array<uint8_t, kAuthChallengeSize> bytes{};
    StoreU32(bytes, 0, kMagicAuth);
    bytes[4] = challenge.mode;
    bytes[5] = challenge.featureBits;
    StoreU16(bytes, 6, challenge.reserved);
    StoreU32(bytes, 8, challenge.hostBuild);
    return bytes;
}

common::Result<AuthChallenge> DecodeAuthChallenge(std::span<const uint8_t> bytes) {
    if (auto ok =
            CheckHeaderBytes("authorisation challenge", bytes, kAuthChallengeSize, kMagicAuth);
        !ok) {
        return common::Unexpected{ok.error()};
    }
    return AuthChallenge{bytes[4], bytes[5], LoadU16(bytes, 6), LoadU32(bytes, 8)};
}

common::Result<std::vector<uint8_t>> EncodeAuthResponse(std::string_view secret) {
    if (auto ok = CheckAnnouncedLength("secret length", secret.size(), 0, kMaxAuthSecretBytes);
        !ok) {
        return common::Unexpected{ok.error()};
    }
    std::array<uint8_t, kAuthResponseHeaderSize> head{};
    StoreU32(head, 0, kMagicAuth);
    StoreU32(head, 4, static_cast<uint32_t>(secret.size()));
    return JoinHeaderAndPayload(
        head, std::span(reinterpret_cast<const uint8_t*>(secret.data()), secret.size()));
}

common::Result<uint32_t> ParseAuthResponseHeader(std::span<const uint8_t> bytes) {
    if (auto ok =
            CheckHeaderBytes("authorisation response", bytes, kAuthResponseHeaderSize, kMagicAuth);
        !ok) {
        return common::Unexpected{ok.error()};
    }
    const uint32_t length = LoadU32(bytes, 4);
    if (auto ok = CheckAnnouncedLength("secret length", length, 0, kMaxAuthSecretBytes); !ok) {
        return common::Unexpected{ok.error()};
    }
    return length;
}

std::array<uint8_t, kAuthVerdictSize> EncodeAuthVerdict(const AuthVerdict& verdict) {
    std::array<uint8_t, kAuthVerdictSize> bytes{};
    StoreU32(bytes, 0, kMagicAuth);
    bytes[4] = verdict.accepted ? 1 : 0;
    bytes[5] = static_cast<uint8_t>(verdict.reason);
    bytes[6] = verdict.viewOnly ? 1 : 0;
    return bytes;
}

common::Result<AuthVerdict> DecodeAuthVerdict(std::span<const uint8_t> bytes) {
    if (auto ok = CheckHeaderBytes("authorisation verdict", bytes, kAuthVerdictSize, kMagicAuth);
        !ok) {
        return common::Unexpected{ok.error()};
    }
    return AuthVerdict{bytes[4] != 0, static_cast<RefusalReason>(bytes[5]), bytes[6] == 1};
}

}  // namespace velmor
