#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/clipboard_chunk_message.h"

namespace velmor {

// How much a peer's copied files may bring onto this machine.
struct ReceivedFilesLimits {
    // In one transfer, and from one session in any minute.
    uint64_t maxFiles = 10'000;
    uint64_t maxFolders = 10'000;
    // Content in one transfer: what a copy may hold, the bound its sender keeps too.
    uint64_t maxBytes = kMaxClipboardPayloadBytes;
    // Content from one session in any minute.
    uint64_t maxMinuteBytes = 4ull << 30;
    // What the receiving disk keeps free whatever arrives: the larger of the two.
    uint64_t minFreeBytes = 1ull << 30;
    uint32_t minFreePercent = 5;
};

// Why received files were not saved. The value travels to the sending peer.
enum class FilesRefusalReason : uint32_t {
    kTooManyFiles = 1,
    kTooManyFolders = 2,
    kTooLarge = 3,
    // The session's allowance for the last minute would be passed.
    kMinuteAllowance = 4,
    kDiskSpace = 5,
    // Admitted, but writing them failed; nothing of them was kept.
    kNotWritten = 6,
    // A name that would leave the receive folder or that no file may carry.
    kUnsafeName = 7,
    // Lengths that do not fit the payload: a name or content past its end, or fewer
    // entries than the count it gives.
    kMalformed = 8,
};

// A files transfer that was refused whole.
struct FilesRefusal {
    FilesRefusalReason reason = FilesRefusalReason::kNotWritten;
    // What the transfer held: the file count its sender gave and the bytes of content.
    uint64_t files = 0;
    uint64_t bytes = 0;
    // The bound passed, in words, with the figures the receiving end enforces.
    std::string why;
};

// A size for the user: "4 GiB", "1.5 KiB", "812 bytes"; to the byte ("67,108,865 bytes")
// where one decimal would show a whole figure, so that a size never reads as a bound it
// passes.
std::string SizeText(uint64_t bytes);
// "1 byte", "67,108,865 bytes".
std::string ByteCountText(uint64_t bytes);

// The receiving end's activity line for what `sender` copied.
std::string FilesRefusedHereLine(const FilesRefusal& refusal, std::string_view sender);
// The sending end's activity line, from the reason `receiver` sent back (as it came on
// the wire, so a reason this build does not know still gives a line).
std::string FilesRefusedThereLine(uint32_t reason, std::string_view receiver);

}  // namespace velmor
