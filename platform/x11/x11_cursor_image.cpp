#include "platform/x11/x11_cursor_image.h"

namespace velmor::platform {

CursorImage ToCursorImage(const XFixesCursorImage& image) {
    CursorImage cursor;
    cursor.width = image.width;
    cursor.height = image.height;
    cursor.hotX = image.xhot;
    cursor.hotY = image.yhot;
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    cursor.pixels.resize(count * 4);
    // Xlib widens each premultiplied ARGB pixel to an unsigned long; its low 32 bits
    // in little-endian order are the B, G, R, A bytes.
    for (std::size_t i = 0; i < count; ++i) {
        const auto argb = static_cast<uint32_t>(image.pixels[i]);
        for (std::size_t byte = 0; byte < 4; ++byte) {
            cursor.pixels[i * 4 + byte] = static_cast<uint8_t>(argb >> (8 * byte));
        }
    }
    return cursor;
}

}  // namespace velmor::platform
