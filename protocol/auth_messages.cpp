/*
 * Encodes and decodes the three "AUTH" messages of the opening exchange. The challenge and the
 * verdict are fixed records. Their magic is written apart with StoreU32 at offset 0, and their
 * field tables start at byte 4. The answer is an 8-byte head holding the magic and the secret
 * length, followed by the raw secret. A reader takes it in two steps: ParseAuthResponseHeader
 * yields the length, which says how many secret bytes to read next.
 */
#include "protocol/auth_messages.h"

#include "foundation/wire_fields.h"

namespace velmor {

namespace {

// mode at 4, featureBits at 5, the two-byte reserved at 6 and the four-byte hostBuild at 8, ending
// at byte 12.
constexpr std::tuple kAuthChallengeFields{
    WireField{&AuthChallenge::mode, 4},
    WireField{&AuthChallenge::featureBits, 5},
    WireField{&AuthChallenge::reserved, 6},
    WireField{&AuthChallenge::hostBuild, 8},
};
static_assert(FieldsFit(kAuthChallengeFields, kAuthChallengeSize));

// The secret's length follows the magic of a response.
constexpr size_t kSecretLengthOffset = 4;

// A viewer takes "view only" from a 1 alone.
constexpr std::tuple kAuthVerdictFields{
    WireField{&AuthVerdict::accepted, 4},
    WireField{&AuthVerdict::reason, 5},
    WireField{&AuthVerdict::viewOnly, 6, FlagByte::kExactlyOne},
    WireField{&AuthVerdict::waitTensOfSeconds, 7},
};
// accepted, reason, viewOnly and waitTensOfSeconds take one byte each, at 4 to 7, which fills the
// 8 bytes exactly.
static_assert(FieldsFit(kAuthVerdictFields, kAuthVerdictSize));

}  // namespace

std::array<uint8_t, kAuthChallengeSize> EncodeAuthChallenge(const AuthChallenge& challenge) {
    std::array<uint8_t, kAuthChallengeSize> bytes{};
    // The structs hold no magic field, so every challenge and verdict carries "AUTH" whatever the
    // caller set.
    StoreU32(bytes, 0, kMagicAuth);
    StoreFields(bytes, challenge, kAuthChallengeFields);
    return bytes;
}

common::Result<AuthChallenge> DecodeAuthChallenge(std::span<const uint8_t> bytes) {
    if (auto ok =
            CheckHeaderBytes("authorisation challenge", bytes, kAuthChallengeSize, kMagicAuth);
        !ok) {
        return common::Unexpected{ok.error()};
    }
    AuthChallenge challenge;
    LoadFields(bytes, challenge, kAuthChallengeFields);
    return challenge;
}

common::Result<std::vector<uint8_t>> EncodeAuthResponse(std::string_view secret) {
    // An empty secret passes, since the lower bound is 0. The check comes before the u32 cast of
    // the length.
    if (auto ok = CheckAnnouncedLength("secret length", secret.size(), 0, kMaxAuthSecretBytes);
        !ok) {
        return common::Unexpected{ok.error()};
    }
    std::array<uint8_t, kAuthResponseHeaderSize> head{};
    StoreU32(head, 0, kMagicAuth);
    StoreU32(head, kSecretLengthOffset, static_cast<uint32_t>(secret.size()));
    // The secret bytes go out as given, with no terminator; a 5-byte secret makes a 13-byte
    // message.
    return JoinHeaderAndPayload(
        head, std::span(reinterpret_cast<const uint8_t*>(secret.data()), secret.size()));
}

common::Result<uint32_t> ParseAuthResponseHeader(std::span<const uint8_t> bytes) {
    if (auto ok =
            CheckHeaderBytes("authorisation response", bytes, kAuthResponseHeaderSize, kMagicAuth);
        !ok) {
        return common::Unexpected{ok.error()};
    }
    // The length is read only after the size and magic check. A result of 0 means no secret bytes
    // follow.
    const uint32_t length = LoadU32(bytes, kSecretLengthOffset);
    if (auto ok = CheckAnnouncedLength("secret length", length, 0, kMaxAuthSecretBytes); !ok) {
        return common::Unexpected{ok.error()};
    }
    return length;
}

std::array<uint8_t, kAuthVerdictSize> EncodeAuthVerdict(const AuthVerdict& verdict) {
    std::array<uint8_t, kAuthVerdictSize> bytes{};
    StoreU32(bytes, 0, kMagicAuth);
    StoreFields(bytes, verdict, kAuthVerdictFields);
    return bytes;
}

common::Result<AuthVerdict> DecodeAuthVerdict(std::span<const uint8_t> bytes) {
    if (auto ok = CheckHeaderBytes("authorisation verdict", bytes, kAuthVerdictSize, kMagicAuth);
        !ok) {
        return common::Unexpected{ok.error()};
    }
    // Decoding checks only the size and the magic; whether the fields agree with one another is
    // left to the caller.
    AuthVerdict verdict;
    LoadFields(bytes, verdict, kAuthVerdictFields);
    return verdict;
}

}  // namespace velmor
