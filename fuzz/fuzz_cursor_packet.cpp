#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "viewer/cursor_packet.h"

// Any cursor packet a host sends must parse without reading past its end, and an
// accepted shape must hold exactly its pixels with the hot spot inside them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto packet = velmor::ParseCursorPacket(std::span(data, size));
    const auto* shape = std::get_if<velmor::CursorShapeDefinition>(&packet);
    if (!shape)
        return 0;
    if (shape->bgra.size() != size_t{shape->width} * shape->height * 4 ||
        shape->hotX >= shape->width || shape->hotY >= shape->height)
        std::abort();
    return 0;
}
