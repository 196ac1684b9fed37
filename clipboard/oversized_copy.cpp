#include "clipboard/oversized_copy.h"

#include <fmt/format.h>

#include "clipboard/clipboard_payload.h"
#include "clipboard/image_payload.h"
#include "clipboard/received_files_bounds.h"
#include "protocol/clipboard_chunk_message.h"

namespace velmor {
namespace {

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

std::string BoundText(uint8_t type) {
    return type == static_cast<uint8_t>(ClipboardPayloadType::kImage)
               ? SizeText(CopyBound(type)) + " of pixels"
               : SizeText(CopyBound(type));
}

}  // namespace

uint64_t CopyBound(uint8_t type) {
    return type == static_cast<uint8_t>(ClipboardPayloadType::kImage) ? kMaxSentDibPixelBytes
                                                                      : kMaxClipboardPayloadBytes;
}

uint32_t ClipboardRefusalValue(uint8_t type, bool onArrival) {
    return type | (onArrival ? kClipboardRefusedOnArrival : 0);
}

std::string CopyNotSentLine(const OversizedCopy& copy, std::string_view peer) {
    return fmt::format(
        "[!] The {} copied here ({}) is more than the {} a copy may hold: it was not sent to {}.",
        Kind(copy.type), SizeText(copy.bytes), BoundText(copy.type), peer);
}

std::string CopyRefusedHereLine(uint8_t type, std::string_view peer) {
    return fmt::format(
        "[!] Refused the {} {} copied: it is more than the {} a copy may hold. The clipboard "
        "here keeps what it had.",
        Kind(type), peer, BoundText(type));
}

std::string CopyRefusedThereLine(uint32_t value, std::string_view peer) {
    const auto type = static_cast<uint8_t>(value & 0xFF);
    if ((value & kClipboardRefusedOnArrival) != 0) {
        return fmt::format(
            "[!] {} refused the {} copied here: it is more than the {} a copy may "
            "hold.",
            peer, Kind(type), BoundText(type));
    }
    return fmt::format(
        "[!] {} copied {} of more than the {} a copy may hold: it was not sent here, and the "
        "clipboard here keeps what it had.",
        peer, Kind(type) == "files" ? "files" : fmt::format("a {}", Kind(type)), BoundText(type));
}

}  // namespace velmor
