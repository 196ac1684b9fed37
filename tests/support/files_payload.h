#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/wire_bytes.h"

namespace velmor::test {

// A files payload as a peer sends it: each file's name and content, in order. Header
// only, so that a fuzz target builds payloads too.
inline std::vector<uint8_t> FilesPayload(
    const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<uint8_t> body(4);
    StoreU32(body, 0, static_cast<uint32_t>(files.size()));
    for (const auto& [name, content] : files) {
        const size_t at = body.size();
        body.resize(at + 12 + name.size() + content.size());
        StoreU32(body, at, static_cast<uint32_t>(name.size()));
        std::copy(name.begin(), name.end(), body.begin() + static_cast<ptrdiff_t>(at + 4));
        StoreU64(body, at + 4 + name.size(), content.size());
        std::copy(content.begin(), content.end(),
                  body.begin() + static_cast<ptrdiff_t>(at + 12 + name.size()));
    }
    return body;
}

}  // namespace velmor::test
