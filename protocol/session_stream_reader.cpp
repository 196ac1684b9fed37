/*
 * Reads one session message at a time from a byte source: the 4-byte magic, then the fixed header
 * whose size the catalogue gives, then the payload whose length that header announces. kRoutes
 * pairs each magic with a decoder that yields the header, that length and a limit check. Each
 * route also records what a host and a viewer do when the check fails: end the session, or read
 * past the payload and report it skipped. A magic this role does not read is treated as unknown
 * and ends the session. A byte source that fails yields a stream error instead of a message.
 */
#include "protocol/session_stream_reader.h"

#include <algorithm>
#include <array>

#include "base/formatting.h"
#include "protocol/session_catalogue.h"

namespace velmor {

namespace {

// What an end does with a length outside the message's limit.
enum class AtLimit : uint8_t {
    kNotRead,  // this end does not read the message at all
    // The message is refused with kEndSession and its payload is left unread.
    kEnd,
    // The announced payload is read and discarded, and the message comes back marked
    // kPayloadSkipped.
    kSkip,
};

// One decoded header: the header itself, the payload length to read next and whether that length
// passed the message's check.
struct Decoded {
    SessionHeader header;
    uint64_t payloadLength = 0;
    common::Result<void> limit;
};

// When the header fails to decode, the header is empty, the length is 0 and the decode error
// becomes the limit failure. A kSkip route then drains nothing and reports the message skipped.
template <typename Header, typename Length, typename Check>
Decoded Make(common::Result<Header> decoded, Length length, Check check) {
    if (!decoded) {
        return {std::monostate{}, 0, common::Unexpected{decoded.error()}};
    }
    return {*decoded, length(*decoded), check(*decoded)};
}

// For headers with no payload: the length is 0 and the check always passes.
template <typename Header>
Decoded Fixed(common::Result<Header> decoded) {
    return Make(
        std::move(decoded), [](const Header&) { return uint64_t{0}; },
        [](const Header&) { return common::Result<void>{}; });
}

using Bytes = std::span<const uint8_t>;

struct Route {
    uint32_t magic;
    AtLimit host;
    AtLimit viewer;
    Decoded (*decode)(Bytes);
};

// The session stream only needs the payload length to be sane; the frame decoder judges
// the rest of the header.
common::Result<void> CheckFrameWireSize(const FrameHeader& header) {
    return CheckAnnouncedLength("tile frame wire size", header.wireSize, 0, kMaxFramePayloadBytes);
}

Decoded DecodeAudioRoute(Bytes bytes) {
    return Make(
        DecodeAudioHeader(bytes), [](const auto& h) { return h.payloadLength; }, CheckAudioPayload);
}

Decoded DecodeCameraRoute(Bytes bytes) {
    return Make(
        DecodeCameraHeader(bytes), [](const auto& h) { return h.payloadLength; },
        CheckCameraPayload);
}

using enum AtLimit;

// The one place that maps a magic to its reader.
constexpr std::array kRoutes{
    Route{kMagicIdentity, kSkip, kSkip,
          [](Bytes b) {
              // Each route lists the host's behaviour, then the viewer's. Every magic here needs a
              // catalogue row, because ReadNext takes the header size from that row.
              return Make(
                  DecodeIdentityHeader(b), [](const auto& h) { return h.PayloadLength(); },
                  CheckIdentityLengths);
          }},
    Route{kMagicTileFrame, kNotRead, kEnd,
          [](Bytes b) {
              return Make(
                  ParseFrameHeader(b), [](const auto& h) { return h.wireSize; },
                  CheckFrameWireSize);
          }},
    Route{kMagicVideoConfig, kNotRead, kEnd,
          [](Bytes b) {
              return Make(
                  DecodeVideoConfigHeader(b), [](const auto& h) { return h.parameterSetsLength; },
                  [](const auto&) { return common::Result<void>{}; });
          }},
    Route{kMagicVideoFrame, kNotRead, kEnd,
          [](Bytes b) {
              return Make(
                  DecodeVideoFrameHeader(b), [](const auto& h) { return h.accessUnitLength; },
                  CheckVideoAccessUnit);
          }},
    Route{kMagicKeepAlive, kNotRead, kEnd,
          [](Bytes) {
              // A keep-alive has no fields to decode: its header bytes are read and ignored, and
              // it has no payload.
              return Decoded{KeepAlive{}, 0, {}};
          }},
    Route{kMagicNotice, kNotRead, kEnd, [](Bytes b) { return Fixed(DecodeNotice(b)); }},
    Route{kMagicCursor, kNotRead, kEnd,
          [](Bytes b) {
              return Make(
                  DecodeCursorHeader(b), [](const auto& h) { return h.packetLength; },
                  CheckCursorPacket);
          }},
    Route{kMagicAudio, kNotRead, kEnd, DecodeAudioRoute},
    Route{kMagicMic, kSkip, kEnd, DecodeAudioRoute},
    Route{kMagicClipboard, kEnd, kEnd,
          [](Bytes b) {
              return Make(
                  DecodeClipboardChunkHeader(b), [](const auto& h) { return h.chunkLength; },
                  CheckClipboardChunk);
          }},
    Route{kMagicInput, kSkip, kNotRead,
          [](Bytes b) {
              return Make(DecodeInputPacket(b), InputTrailingLength, CheckInputTrailing);
          }},
    // A viewer reads a host's feedback and ignores it.
    Route{kMagicVideoFeedback, kEnd, kEnd, [](Bytes b) { return Fixed(DecodeVideoFeedback(b)); }},
    Route{kMagicPlaneDigest, kEnd, kNotRead,
          [](Bytes b) {
              return Make(
                  DecodePlaneDigestHeader(b), [](const auto& h) { return h.rowBytes; },
                  [](const auto& h) { return CheckPlaneDigestRows(h.rowBytes); });
          }},
    Route{kMagicLegacyPlaneDigest, kEnd, kNotRead,
          [](Bytes b) {
              return Make(
                  DecodeLegacyPlaneDigestHeader(b), [](const auto& h) { return h.rowBytes; },
                  [](const auto& h) { return CheckPlaneDigestRows(h.rowBytes); });
          }},
    Route{kMagicCallRoster, kNotRead, kEnd,
          [](Bytes b) {
              // The count is widened to 64 bits before the multiply, so a large count cannot wrap
              // the length.
              return Make(
                  DecodeCallRosterHeader(b),
                  [](const auto& h) { return uint64_t{h.count} * kCallRosterEntrySize; },
                  CheckCallRosterCount);
          }},
    Route{kMagicCamera, kSkip, kEnd, DecodeCameraRoute},
    Route{kMagicShare, kSkip, kEnd, DecodeCameraRoute},
    Route{kMagicChat, kSkip, kSkip,
          [](Bytes b) {
              return Make(
                  DecodeChatHeader(b), [](const auto& h) { return h.textLength; }, CheckChatText);
          }},
};

// A magic this role marks kNotRead returns null just like an unknown one. A tile frame arriving at
// a host therefore ends the session as an unexpected magic.
const Route* FindRoute(uint32_t magic, StreamReaderRole role) {
    const auto* route = std::find_if(kRoutes.begin(), kRoutes.end(),
                                     [magic](const Route& r) { return r.magic == magic; });
    if (route == kRoutes.end()) {
        return nullptr;
    }
    const AtLimit atLimit = role == StreamReaderRole::kHost ? route->host : route->viewer;
    return atLimit == kNotRead ? nullptr : route;
}

// A short read means the source ended or failed, and the message names the part that was being
// read.
common::Unexpected StreamFailed(std::string_view what, std::string_view name) {
    return common::Fail(
        common::ErrorCode::kPlatformFailure,
        fmt::format("the session stream ended while reading the {} of {}", what, name));
}

// A refused message carries its header (empty for an unknown magic), the verdict and the reason,
// but no payload.
SessionMessage Refused(uint32_t magic, SessionHeader header, MessageVerdict verdict,
                       common::Error problem) {
    SessionMessage message;
    message.magic = magic;
    message.header = std::move(header);
    message.verdict = verdict;
    message.problem = std::move(problem);
    return message;
}

// The drain buffer lives on the stack and takes 8 KiB per read; a payload grows by at most 1 MiB
// per read.
constexpr size_t kDrainPieceBytes = 8192;
constexpr size_t kPayloadPieceBytes = 1 << 20;

}  // namespace

SessionStreamReader::SessionStreamReader(StreamReaderRole role, ReadExactly read)
    : role_(role), read_(std::move(read)) {}

common::Result<SessionMessage> SessionStreamReader::ReadNext() {
    std::array<uint8_t, 64> header{};
    // Only 4 bytes are read here, because the rest of the header's size is unknown until the magic
    // is routed.
    if (!read_(std::span(header).first(4))) {
        return StreamFailed("magic", "a message");
    }
    const uint32_t magic = LoadU32(header, 0);
    const Route* route = FindRoute(magic, role_);
    if (route == nullptr) {
        return Refused(
            magic, std::monostate{}, MessageVerdict::kEndSession,
            common::Error{common::ErrorCode::kInvalidArgument, common::ErrorCategory::kGeneral,
                          fmt::format("unexpected magic {:#010x}", magic)});
    }
    // FindRoute succeeded, so the magic is in kRoutes and therefore also in the catalogue.
    const MessageSpec& spec = *FindMessageSpec(magic);
    const auto headerBytes = std::span(header).first(spec.headerSize);
    // The 4 magic bytes already sit at the front of the buffer, so only the rest of the header is
    // read in behind them.
    if (!read_(headerBytes.subspan(4))) {
        return StreamFailed("header", spec.name);
    }
    Decoded decoded = route->decode(headerBytes);
    if (!decoded.limit) {
        const AtLimit atLimit = role_ == StreamReaderRole::kHost ? route->host : route->viewer;
        // For kEnd the payload stays unread, so the stream is not realigned on a following magic.
        if (atLimit == kEnd) {
            return Refused(magic, std::move(decoded.header), MessageVerdict::kEndSession,
                           decoded.limit.error());
        }
        // Skipping reads the full announced length so the next read starts on a magic. For a
        // header that failed to decode, that length is 0.
        if (!Drain(decoded.payloadLength)) {
            return StreamFailed("skipped payload", spec.name);
        }
        return Refused(magic, std::move(decoded.header), MessageVerdict::kPayloadSkipped,
                       decoded.limit.error());
    }
    SessionMessage message;
    message.magic = magic;
    message.header = std::move(decoded.header);
    if (!ReadPayload(decoded.payloadLength, message.payload)) {
        return StreamFailed("payload", spec.name);
    }
    return message;
}

bool SessionStreamReader::ReadPayload(uint64_t length, std::vector<uint8_t>& payload) {
    // Reserving costs no memory until it is written, and growing as bytes arrive keeps a
    // peer that announces a large payload and stalls from making us zero all of it.
    payload.reserve(length);
    while (payload.size() < length) {
        const size_t start = payload.size();
        // Example: a 2.5 MiB payload arrives as three reads of 1 MiB, 1 MiB and 0.5 MiB; a length
        // of 0 reads nothing and returns true.
        payload.resize(start + std::min<uint64_t>(length - start, kPayloadPieceBytes));
        if (!read_(std::span(payload).subspan(start))) {
            return false;
        }
    }
    return true;
}

bool SessionStreamReader::Drain(uint64_t count) {
    std::array<uint8_t, kDrainPieceBytes> sink;
    while (count > 0) {
        // Example: 20000 bytes drain as 8192, 8192 and 3616.
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(count, sink.size()));
        if (!read_(std::span(sink).first(piece))) {
            return false;
        }
        count -= piece;
    }
    return true;
}

}  // namespace velmor
