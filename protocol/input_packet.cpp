/*
 * Writes and reads the 36-byte "INPT" record, whose msg field carries either an input event or a
 * control code, and tells how many bytes trail it. A reader decodes the packet, asks
 * InputTrailingLength how much follows, bounds that with CheckInputTrailing, and for a clipboard
 * chunk turns the fields into a ClipboardChunkHeader.
 */
#include "protocol/input_packet.h"

#include "foundation/wire_fields.h"

#include <algorithm>

namespace velmor {

namespace {

// Byte offsets after the 4-byte magic: msg at 4, value at 8 and pointerOrValue at 16 (eight bytes
// each), then payloadType at 24, chunkIndex at 28 and flags at 32, ending at 36.
constexpr std::tuple kInputPacketFields{
    WireField{&InputPacket::msg, 4},
    WireField{&InputPacket::value, 8},
    WireField{&InputPacket::pointerOrValue, 16},
    WireField{&InputPacket::payloadType, 24},
    WireField{&InputPacket::chunkIndex, 28},
    WireField{&InputPacket::flags, 32},
};
static_assert(FieldsFit(kInputPacketFields, kInputPacketSize));

}  // namespace

bool IsInputControlCode(uint32_t msg) {
    // Only the codes listed count; any other number, such as 1226, returns false and is handled as
    // input.
    switch (static_cast<InputControlCode>(msg)) {
        case InputControlCode::StreamProfile:
        case InputControlCode::FrameAck:
        case InputControlCode::ClipboardChunk:
        case InputControlCode::NoReferenceFrame:
        case InputControlCode::Action:
        case InputControlCode::TabVisibility:
        case InputControlCode::ChatEchoes:
        case InputControlCode::AudioChannel:
        case InputControlCode::CursorChannel:
        case InputControlCode::CallDeviceState:
        case InputControlCode::CameraPermission:
        case InputControlCode::PrivacyMode:
        case InputControlCode::Elevation:
        case InputControlCode::MeetingDeclare:
        case InputControlCode::PresenterSlot:
        case InputControlCode::SessionEnding:
        case InputControlCode::VideoCodecCaps:
        case InputControlCode::ZstdStreams:
        case InputControlCode::FilesRefused:
        case InputControlCode::KeyboardLocks:
        case InputControlCode::CameraKeyframe:
        case InputControlCode::ClipboardRefused:
        case InputControlCode::ClipboardCatchUp:
        case InputControlCode::ClipboardReceived:
            return true;
    }
    return false;
}

std::array<uint8_t, kInputPacketSize> EncodeInputPacket(const InputPacket& packet) {
    std::array<uint8_t, kInputPacketSize> bytes{};
    StoreU32(bytes, 0, kMagicInput);
    StoreFields(bytes, packet, kInputPacketFields);
    return bytes;
}

std::array<uint8_t, kPrivacyModePacketSize> EncodePrivacyModePacket(bool on) {
    std::array<uint8_t, kPrivacyModePacketSize> bytes{};
    // Every field but msg stays 0; the on/off byte goes at offset 36, one byte past the plain
    // packet.
    const InputPacket packet{.msg = static_cast<uint32_t>(InputControlCode::PrivacyMode)};
    const auto head = EncodeInputPacket(packet);
    std::copy(head.begin(), head.end(), bytes.begin());
    bytes[kInputPacketSize] = on ? 1 : 0;
    return bytes;
}

common::Result<InputPacket> DecodeInputPacket(std::span<const uint8_t> bytes) {
    if (auto ok = CheckHeaderBytes("input packet", bytes, kInputPacketSize, kMagicInput); !ok) {
        return common::Unexpected{ok.error()};
    }
    InputPacket packet;
    LoadFields(bytes, packet, kInputPacketFields);
    return packet;
}

uint64_t InputTrailingLength(const InputPacket& packet) {
    if (packet.Is(InputControlCode::PrivacyMode)) {
        // 1 byte. A clipboard chunk's length below is returned as announced and still unchecked,
        // in 64 bits, so no large value is cut down before CheckInputTrailing sees it.
        return kPrivacyModePacketSize - kInputPacketSize;
    }
    if (packet.Is(InputControlCode::ClipboardChunk)) {
        return packet.pointerOrValue;
    }
    return 0;
}

common::Result<void> CheckInputTrailing(const InputPacket& packet) {
    if (!packet.Is(InputControlCode::ClipboardChunk)) {
        return {};
    }
    return CheckAnnouncedLength("clipboard chunk length", packet.pointerOrValue, 1,
                                kMaxClipboardPayloadBytes);
}

ClipboardChunkHeader ClipboardChunkFromInput(const InputPacket& packet) {
    ClipboardChunkHeader header;
    header.payloadHash = packet.value;
    header.chunkLength = static_cast<uint32_t>(packet.pointerOrValue);
    // A type of 0 is read as 1, the header's default. The chunk length above fits 32 bits only
    // once CheckInputTrailing has held it to 64 MiB.
    header.payloadType = packet.payloadType == 0 ? 1 : static_cast<uint8_t>(packet.payloadType);
    header.index = packet.chunkIndex;
    // The low byte keeps both the two chunk bits and kClipboardCatchUp: flags 1 with chunkIndex 2
    // reads as chunk 2 with more to come, and flags 3 reads as the last chunk.
    header.flag = static_cast<uint8_t>(packet.flags & 0xFF);
    return header;
}

}  // namespace velmor
