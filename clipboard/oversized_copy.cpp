/*
 * Gives the size bound for each kind of copy and the lines shown when a copy is too large to
 * travel. CopyBound picks the picture bound or the general one, BoundText puts it in words, and
 * the three line builders fill in the kind, singular or plural, and the peer.
 * ClipboardRefusalValue packs a kind into the low byte with the on-arrival flag above it, and
 * CopyRefusedThereLine takes them apart.
 */
#include "clipboard/oversized_copy.h"

#include "base/formatting.h"
#include "clipboard/clipboard_payload.h"
#include "clipboard/image_payload.h"
#include "clipboard/received_files_bounds.h"
#include "protocol/clipboard_chunk_message.h"

namespace velmor {
namespace {

// Any type other than picture or files, unknown ones included, reads as text.
std::string_view Kind(uint8_t type) {
    switch (static_cast<ClipboardPayloadType>(type)) {
        case ClipboardPayloadType::kImage:
            return "picture";
        case ClipboardPayloadType::kFiles:
            return "files";
        default:
            return "text";
    }
}

bool Plural(uint8_t type) {
    return type == static_cast<uint8_t>(ClipboardPayloadType::kFiles);
}

// The bound, with its bytes beside it when the size it is set against is given to the
// byte.
std::string BoundText(uint8_t type, bool toTheByte) {
    // CopyNotSentLine asks for the exact count when the copy's own size text is its byte count, so
    // both sizes read at the same precision.
    std::string bound = SizeText(CopyBound(type));
    if (toTheByte) {
        bound += " (" + ByteCountText(CopyBound(type)) + ")";
    }
    return type == static_cast<uint8_t>(ClipboardPayloadType::kImage) ? bound + " of pixels"
                                                                      : bound;
}

}  // namespace

std::string CopyBoundText(uint8_t type) {
    return BoundText(type, false);
}

uint64_t CopyBound(uint8_t type) {
    return type == static_cast<uint8_t>(ClipboardPayloadType::kImage) ? kMaxSentDibPixelBytes
                                                                      : kMaxClipboardPayloadBytes;
}

uint32_t ClipboardRefusalValue(uint8_t type, bool onArrival) {
    // The kind fills the low byte and the flag is bit 8, so the two never overlap.
    return type | (onArrival ? kClipboardRefusedOnArrival : 0);
}

std::string CopyNotSentLine(const OversizedCopy& copy, std::string_view peer) {
    const std::string size = SizeText(copy.bytes);
    return fmt::format(
        "[!] The {} copied here ({}) {} more than the {} a copy may hold: it was not sent to {}.",
        Kind(copy.type), size, Plural(copy.type) ? "are" : "is",
        BoundText(copy.type, size == ByteCountText(copy.bytes)), peer);
}

std::string CopyRefusedHereLine(uint8_t type, std::string_view peer) {
    return fmt::format(
        "[!] Refused the {} {} copied: {} more than the {} a copy may hold. The clipboard "
        "here keeps what it had.",
        Kind(type), peer, Plural(type) ? "they are" : "it is", CopyBoundText(type));
}

std::string CopyRefusedThereLine(uint32_t value, std::string_view peer) {
    // Only the low byte names the kind; the flag is tested apart from it.
    const auto type = static_cast<uint8_t>(value & 0xFF);
    if ((value & kClipboardRefusedOnArrival) != 0) {
        return fmt::format(
            "[!] {} refused the {} copied here: {} more than the {} a copy may hold.", peer,
            Kind(type), Plural(type) ? "they are" : "it is", CopyBoundText(type));
    }
    // Without the flag, the peer's own copy was too large and never left it.
    return fmt::format(
        "[!] {} copied {} of more than the {} a copy may hold: it was not sent here, and the "
        "clipboard here keeps what it had.",
        peer, Plural(type) ? "files" : fmt::format("a {}", Kind(type)), CopyBoundText(type));
}

}  // namespace velmor
