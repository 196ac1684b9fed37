#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "clipboard/clipboard_payload.h"

namespace velmor {

// Copied files travel whole, at most this much in one payload (64 MiB).
inline constexpr uint64_t kMaxFilesPayloadBytes = 64ull << 20;
// Longer entry names end a receiver's walk.
inline constexpr uint32_t kMaxReceivedNameBytes = 4096;

// Packs the files at `paths` into a files payload: a copied file under its own name, the
// regular files inside a copied folder under the folder's name, '/' and their path in
// it. The walk does not enter linked folders (a link loop would never end); folders
// themselves and anything that is neither file nor folder are left out. Nothing when no
// file is found, a file cannot be read whole, or the payload would pass 64 MiB.
std::optional<ClipboardPayload> PackCopiedFiles(const std::vector<std::string>& paths);

// Writes the entries of a received files payload below `folder` and returns the paths
// written, in payload order. An entry whose name is absolute, climbs out with "..", or
// holds a NUL or another control character is refused with a warning, as is any name
// that would pass through a link; the entries after it are still written. The walk stops
// at the first entry that does not fit in the payload. Same-named files are replaced.
std::vector<std::filesystem::path> UnpackReceivedFiles(std::span<const uint8_t> body,
                                                       const std::filesystem::path& folder);

}  // namespace velmor
