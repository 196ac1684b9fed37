/*
 * Checks that the files a transfer placed still hold, byte for byte, what the payload brought. The
 * body is read as a 4-byte count, then for each file a 4-byte name length, the name, an 8-byte
 * size and the content; names are skipped and files are matched to `placed` by order.
 */
#include "clipboard/received_files_unchanged.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/wire_bytes.h"

namespace velmor {

namespace {

bool HoldsExactly(const std::string& path, std::span<const uint8_t> content) {
    std::error_code error;
    // A file whose size differs, or that cannot be read, is rejected without being read.
    if (std::filesystem::file_size(path, error) != content.size() || error) {
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    return std::equal(content.begin(), content.end(), std::istreambuf_iterator<char>(file),
                      std::istreambuf_iterator<char>(),
                      [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

}  // namespace

bool ReceivedFilesUnchanged(const std::vector<std::string>& placed, std::span<const uint8_t> body) {
    // The count must equal the number of placed paths.
    if (body.size() < 4 || LoadU32(body, 0) != placed.size()) {
        return false;
    }
    size_t at = 4;
    for (const std::string& path : placed) {
        // Each check compares against the bytes left, so `at` never passes body.size() and no sum
        // can overflow.
        if (body.size() - at < 4) {
            return false;
        }
        const uint32_t nameLength = LoadU32(body, at);
        at += 4;
        // The name and the 8-byte size must both fit: with 20 bytes left and nameLength 10, 18 is
        // needed and the check passes.
        if (body.size() - at < size_t{nameLength} + 8) {
            return false;
        }
        at += nameLength;
        const uint64_t size = LoadU64(body, at);
        at += 8;
        if (body.size() - at < size || !HoldsExactly(path, body.subspan(at, size))) {
            return false;
        }
        at += size;
    }
    return true;
}

}  // namespace velmor
