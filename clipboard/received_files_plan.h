#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "clipboard/received_files_bounds.h"

namespace velmor {

// One entry of a received files payload that may be written: its path below the
// receive folder ("folder/sub/name", no empty, "." or ".." component) and its content
// inside the payload.
struct ReceivedFile {
    std::string path;
    std::span<const uint8_t> content;

    // The folder part of the path; empty for a file at the top.
    std::string_view Folder() const;
    std::string_view Name() const;
};

// Calls `make` once for each folder `files` need that `made` does not hold yet, parents
// before their children, and adds it to `made`. The views point into `files`.
void ForEachNewFolder(const std::vector<ReceivedFile>& files,
                      std::unordered_set<std::string_view>& made,
                      const std::function<bool(std::string_view)>& make);

// What a received files payload would write, read whole before anything is written.
struct ReceivedFilesPlan {
    // The file count the sender gave.
    uint32_t declaredFiles = 0;
    // The entries to write, in payload order.
    std::vector<ReceivedFile> files;
    // The distinct folders the entries need.
    uint64_t folders = 0;
    // Their content, in bytes.
    uint64_t bytes = 0;
    // Set when an entry's name or length is refused: the transfer is then refused whole
    // and `files` holds only the entries before it.
    std::optional<FilesRefusal> refusal;

    // What writing them takes on a disk of `blockSize` blocks: every file and folder at
    // least one block, content rounded up to whole blocks.
    uint64_t FootprintBytes(uint64_t blockSize) const;
};

// Reads a files payload's entries without writing anything. The walk takes no entry from
// the first whose name is absolute, climbs out with "..", names no file or holds a NUL or
// another control character (it only measures the rest, so that the refusal gives the
// whole transfer's bytes and the name as sent), and stops at the first length that does
// not fit in the payload (or a payload that ends before its count of entries): the
// plan's refusal then says which, and why. The entries of a declared count over `maxFiles` are only
// measured (the plan then has no files), and folders stop being counted past `maxFolders`, so a
// payload built to exhaust the reader costs no more than one that honours the bounds.
// A payload too short to hold its count, or whose count is 0, is refused too: its
// sender hears that nothing was saved.
ReceivedFilesPlan PlanReceivedFiles(std::span<const uint8_t> body, uint64_t maxFiles,
                                    uint64_t maxFolders);

}  // namespace velmor
