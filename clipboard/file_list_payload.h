#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "clipboard/clipboard_payload.h"
#include "clipboard/oversized_copy.h"
#include "clipboard/received_files_gate.h"

namespace velmor {

// Longer entry names end a receiver's walk.
inline constexpr uint32_t kMaxReceivedNameBytes = 4096;

// Packs the files at `paths` into a files payload: a copied file under its own name, the
// regular files inside a copied folder under the folder's name, '/' and their path in
// it. The walk does not enter linked folders (a link loop would never end); folders
// themselves and anything that is neither file nor folder are left out. Nothing when no
// file is found or a file cannot be read whole; nothing, and `oversized` (when given)
// set, when the files' contents pass 64 MiB or their names the room a payload has for
// them.
std::optional<ClipboardPayload> PackCopiedFiles(const std::vector<std::string>& paths,
                                                std::optional<OversizedCopy>* oversized = nullptr);

// What became of a received files payload.
struct ReceivedFilesOutcome {
    // The files placed in the receive folder, in payload order.
    std::vector<std::string> placed;
    // Set when the transfer was refused whole or could not be written; nothing of it is
    // left in the receive folder then.
    std::optional<FilesRefusal> refusal;
};

// Receives a files payload from peer `peerId` into `folder`. Every entry is read before
// anything is written, and a name or length PlanReceivedFiles refuses refuses the
// transfer whole; `gate` then admits or refuses it whole, and an admitted one is written
// whole or not at all, as WriteReceivedFiles says. Same-named files are replaced.
ReceivedFilesOutcome ReceiveFiles(std::span<const uint8_t> body,
                                  const std::filesystem::path& folder, ReceivedFilesGate& gate,
                                  uint64_t peerId);

}  // namespace velmor
