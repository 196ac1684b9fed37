#pragma once

#include <filesystem>
#include <string_view>

namespace velmor::platform {

// Replaces the file at `path` with `bytes` so that a reader, or the next start after a
// crash or a full disk, sees either the old contents or the new ones, never a mix: the
// bytes go to a temporary file in the same folder, are flushed to disk and renamed over
// the old file, and the folder is flushed too. Missing folders are created private
// (0700) and the file gets mode 0600. Temporary files that earlier interrupted writes
// of the same file left behind are removed before this process first writes it.
// Returns false, leaving the old file as it was, when any step fails or `path` is empty;
// errno then tells why (left as it was for an empty path).
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Removes the temporary files that interrupted writes of `path` left beside it
// ("<name>.XXXXXX"), and nothing else.
void RemoveInterruptedWritesOf(const std::filesystem::path& path);

// Removes from `folder`, one that only this system writes into, every temporary file
// an interrupted write of any of its files left ("<stem>.<extension>.XXXXXX"). For
// start-up, while no other copy can be writing there.
void RemoveInterruptedWritesIn(const std::filesystem::path& folder);

}  // namespace velmor::platform
