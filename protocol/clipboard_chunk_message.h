#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "protocol/session_magics.h"

namespace velmor {

inline constexpr size_t kClipboardChunkHeaderSize = 20;
inline constexpr size_t kClipboardChunkBytes = 16384;
// What one copy may hold: a text of 64 MiB, or files whose contents add up to 64 MiB.
inline constexpr uint32_t kMaxClipboardPayloadBytes = 64u << 20;
// The room a files payload has beside its contents, for its count and each file's name
// and lengths: a file of 64 MiB travels whole.
inline constexpr uint32_t kMaxClipboardFramingBytes = 4u << 20;

// The most a payload of `payloadType` may hold on the wire.
constexpr uint32_t MaxClipboardWireBytes(uint8_t payloadType) {
    constexpr uint8_t kFilesPayload = 3;
    return payloadType == kFilesPayload ? kMaxClipboardPayloadBytes + kMaxClipboardFramingBytes
                                        : kMaxClipboardPayloadBytes;
}

// Chunk flags as writers set them.
inline constexpr uint8_t kClipboardOnlyChunk = 0;
inline constexpr uint8_t kClipboardMoreChunks = 1;
inline constexpr uint8_t kClipboardLastChunk = 3;
// Set on every chunk of a copy owed from before the session opened (made while the last
// one was cut, or made in it and never read at the other end), sent as the session
// begins: the receiver takes it only if its own clipboard has not changed since the two
// ends last agreed, so neither end's newer copy is replaced. Sent only to a peer that
// said it keeps the clipboard through a cut (the ClipboardCatchUp control code or notice).
inline constexpr uint8_t kClipboardCatchUp = 0x80;

// How a receipt (the ClipboardReceived control code or notice) names the copy it
// answers: the low 32 bits of the payload hash, all a notice's value holds. Receipts
// come in the order the copies went.
constexpr uint32_t ClipboardReceipt(uint64_t payloadHash) {
    return static_cast<uint32_t>(payloadHash);
}

// How the ClipboardCatchUp control code or notice names the last copy read from the peer
// in their last session, which the peer's word may not have reached: its place among the
// copies read in that session (the low 16 bits of it) above the low 16 bits of its hash.
// Copies alike are told apart by their place. 0: none.
constexpr uint32_t ClipboardReadMark(uint32_t place, uint64_t payloadHash) {
    return (place << 16) | static_cast<uint32_t>(payloadHash & 0xFFFF);
}

// "CLIP": one chunk of a clipboard payload follows. Each chunk is a message of its
// own, so other messages may come between two chunks of one payload.
struct ClipboardChunkHeader {
    uint8_t payloadType = 1;
    uint8_t flag = kClipboardOnlyChunk;
    // u16 on the wire; wider only when taken from an input packet.
    uint32_t index = 0;
    uint32_t chunkLength = 0;
    uint64_t payloadHash = 0;

    // Readers take the index only when bit 0 of the flag is set.
    uint32_t EffectiveIndex() const { return (flag & 1) != 0 ? index : 0; }
    // Low bits 01 mean more chunks follow; any other flag ends the payload.
    bool MoreFollow() const { return (flag & 3) == kClipboardMoreChunks; }
    bool CatchUp() const { return (flag & kClipboardCatchUp) != 0; }
};

// Payloads of 1 byte to MaxClipboardWireBytes travel in ceil(n / 16384) chunks.
size_t ClipboardChunkCount(size_t payloadSize);

// The header of chunk `index` of a payload of payloadSize bytes: flag 0 for a payload
// of one chunk, else 1 on every chunk but the last, which has 3; kClipboardCatchUp is
// added for a `catchUp` copy. The payload must not be empty and index must be below
// ClipboardChunkCount(payloadSize).
ClipboardChunkHeader ClipboardChunkAt(uint8_t payloadType, uint64_t payloadHash, size_t payloadSize,
                                      uint16_t index, bool catchUp = false);

std::array<uint8_t, kClipboardChunkHeaderSize> EncodeClipboardChunkHeader(
    const ClipboardChunkHeader& header);

// Chunk `index` of the payload as one message; refuses an empty payload, one over
// MaxClipboardWireBytes and an index past the last chunk.
common::Result<std::vector<uint8_t>> EncodeClipboardChunk(uint8_t payloadType, uint64_t payloadHash,
                                                          std::span<const uint8_t> payload,
                                                          uint16_t index, bool catchUp = false);

common::Result<ClipboardChunkHeader> DecodeClipboardChunkHeader(std::span<const uint8_t> bytes);
// The readers' limit: a chunk of 1 byte to 64 MiB.
common::Result<void> CheckClipboardChunk(const ClipboardChunkHeader& header);
common::Result<ClipboardChunkHeader> ParseClipboardChunkHeader(std::span<const uint8_t> bytes);

}  // namespace velmor
