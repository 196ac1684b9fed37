#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velmor {

enum class MagicForm : uint8_t {
    kSpelled,   // the wire bytes spell the name
    kFourChar,  // a four-character constant: the wire bytes are the name reversed
};

enum class MessageDirection : uint8_t { kHostToViewer, kViewerToHost, kBoth };

// One row of the session stream's catalogue.
struct MessageSpec {
    uint32_t magic;
    std::string_view name;
    MagicForm form;
    MessageDirection direction;
    // Fixed header bytes, magic included; 0 for "AUTH", whose opening messages differ
    // by direction and step. The privacy-mode input packet carries one byte more, which
    // readers take as its payload.
    size_t headerSize;
    // Header and payload go out as two send calls under one hold of the connection's
    // send mutex, so nothing can come between them.
    bool twoCalls;
};

std::span<const MessageSpec> SessionCatalogue();

// The row of a magic, or nullptr for a magic outside the catalogue.
const MessageSpec* FindMessageSpec(uint32_t magic);

}  // namespace velmor
