#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "protocol/clipboard_chunk_message.h"
#include "protocol/session_magics.h"

namespace velmor {

inline constexpr size_t kInputPacketSize = 36;
// The privacy-mode request carries one byte more: 1 on, 0 off.
inline constexpr size_t kPrivacyModePacketSize = 37;

// Input events, as Windows window-message numbers.
enum class InputMessage : uint32_t {
    KeyDown = 0x100,
    KeyUp = 0x101,
    Char = 0x102,
    SysKeyDown = 0x104,
    SysKeyUp = 0x105,
    MouseMove = 0x200,
    LeftDown = 0x201,
    LeftUp = 0x202,
    LeftClick = 0x203,
    RightDown = 0x204,
    RightUp = 0x205,
    MiddleDown = 0x207,
    MiddleUp = 0x208,
    VerticalWheel = 0x20A,
    HorizontalWheel = 0x20E,
};

// Control codes share the msg field with input events. Numbers in 1224 to 1247 that
// are not listed here are carried as input.
enum class InputControlCode : uint32_t {
    StreamProfile = 1224,
    FrameAck = 1225,
    ClipboardChunk = 1229,
    // The viewer lacks tiles and asks for a keyframe: pointerOrValue = the last tile frame
    // through which it applied every frame it was sent, so that only what later frames
    // drew need come again (kNoFrameIntact: it cannot say, every tile).
    NoReferenceFrame = 1230,
    Action = 1234,
    TabVisibility = 1235,
    AudioChannel = 1236,
    CursorChannel = 1237,
    CallDeviceState = 1238,
    CameraPermission = 1239,
    PrivacyMode = 1240,
    Elevation = 1241,
    MeetingDeclare = 1242,
    PresenterSlot = 1243,
    SessionEnding = 1244,
    VideoCodecCaps = 1246,
    ZstdStreams = 1247,
    // The viewer refused whole the files the host copied; a = why (a FilesRefusalReason).
    // A host that does not know the code takes it for input that does nothing.
    FilesRefused = 1248,
    // The viewer's Caps Lock and Num Lock as its tab takes the keyboard: a = the locks
    // on (kCapsLockOn, kNumLockOn). Ordered with the keys; a host that does not know the
    // code takes it for input that does nothing, and its locks follow the lock keys.
    KeyboardLocks = 1249,
    // The viewer skipped a participant's camera pictures and asks for a key picture of
    // that camera: a = the participant id (0 the host). A host that does not know the
    // code takes it for input that does nothing.
    CameraKeyframe = 1250,
    // A copy over the clipboard's bound did not travel: a = a ClipboardRefusal value.
    // A host that does not know the code takes it for input that does nothing.
    ClipboardRefused = 1251,
    // A meeting guest asks for each of its chat lines back once the host has it, so that
    // it shows a line as sent only then; the host answers with the ChatEchoes notice. A
    // host that does not know the code drops it as a meeting guest's input, and the
    // guest, unanswered, shows its lines as it sends them.
    ChatEchoes = 1252,
    // The viewer keeps the clipboard through a cut: it takes a copy marked
    // kClipboardCatchUp and answers each copy it reads with ClipboardReceived. Sent right
    // after admission, before VideoCodecCaps; a = the ClipboardReadMark of the last copy
    // it read from the host in their last session, 0 for none. A host that does not know
    // the code takes it for input that does nothing.
    ClipboardCatchUp = 1253,
    // The viewer read whole the copy that a (a ClipboardReceipt) names. Sent only to a
    // host that said it keeps the clipboard through a cut.
    ClipboardReceived = 1254,
};

inline constexpr uint64_t kNoFrameIntact = 0;

inline constexpr uint64_t kCapsLockOn = 1;
inline constexpr uint64_t kNumLockOn = 2;

bool IsInputControlCode(uint32_t msg);

// `INPT`: the 36-byte viewer-to-host record of an input event or a control code.
// Fields a message does not use are 0.
struct InputPacket {
    uint32_t msg = 0;
    // Key code, character or wheel delta of an input event, or a control code's value
    // (on/off switches, action number, payload hash).
    uint64_t value = 0;
    // Pointer position of an input event (y << 16 | x), or a control code's second
    // value (acknowledged frame sequence, clipboard chunk length).
    uint64_t pointerOrValue = 0;
    // Clipboard chunks: the payload type (0 read as 1).
    uint32_t payloadType = 0;
    // Clipboard chunks: the chunk's index, taken when bit 0 of `flags` is set.
    uint32_t chunkIndex = 0;
    // Clipboard chunks: low two bits 01 while more chunks follow. A stream-profile
    // request carries the profile plus one here.
    uint32_t flags = 0;

    bool Is(InputControlCode code) const { return msg == static_cast<uint32_t>(code); }
};

std::array<uint8_t, kInputPacketSize> EncodeInputPacket(const InputPacket& packet);
std::array<uint8_t, kPrivacyModePacketSize> EncodePrivacyModePacket(bool on);

common::Result<InputPacket> DecodeInputPacket(std::span<const uint8_t> bytes);

// Bytes that follow the 36-byte packet: the privacy byte for code 1240, the chunk
// announced in `pointerOrValue` for code 1229, nothing otherwise.
uint64_t InputTrailingLength(const InputPacket& packet);

// The host's limit on a clipboard chunk carried by code 1229: 1 byte to 64 MiB.
common::Result<void> CheckInputTrailing(const InputPacket& packet);

// The clipboard chunk that code 1229 announces: hash in `value`, length in
// `pointerOrValue`, type, index and the chunk flag in the low bits of flags. Meaningful
// once CheckInputTrailing has passed.
ClipboardChunkHeader ClipboardChunkFromInput(const InputPacket& packet);

}  // namespace velmor
