#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace velmor::test {

// Participant ids as a test viewer reports them in its chat line: "0,2,3".
inline std::string JoinedIds(const std::set<uint16_t>& ids) {
    std::string text;
    for (const uint16_t id : ids) {
        text += (text.empty() ? "" : ",") + std::to_string(id);
    }
    return text;
}

}  // namespace velmor::test
