#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstring>

#include "platform/cursor_source.h"
#include "platform/x11/x11_connection.h"

namespace velmor::platform {
namespace {

common::Unexpected CursorFailure(const char* message) {
    return common::Fail(common::ErrorCode::kPlatformFailure, message,
                        common::ErrorCategory::kPlatform);
}

// Shape from XFIXES, position from the core pointer query.
class X11CursorSource final : public CursorSource {
  public:
    explicit X11CursorSource(std::unique_ptr<X11Connection> connection)
        : connection_(std::move(connection)) {}

    common::Result<CursorImage> CurrentImage() override {
        Display* display = connection_->Get();
        X11ErrorTrap trap(display);
        XFixesCursorImage* image = XFixesGetCursorImage(display);
        if (image == nullptr) {
            return CursorFailure("the X server gave no cursor image");
        }
        CursorImage cursor;
        cursor.width = image->width;
        cursor.height = image->height;
        cursor.hotX = image->xhot;
        cursor.hotY = image->yhot;
        const std::size_t count = static_cast<std::size_t>(image->width) * image->height;
        cursor.pixels.resize(count * 4);
        // Xlib widens each premultiplied ARGB pixel to an unsigned long; its low 32
        // bits in little-endian order are the B, G, R, A bytes the packets carry.
        for (std::size_t i = 0; i < count; ++i) {
            const uint32_t argb = static_cast<uint32_t>(image->pixels[i]);
            const uint8_t bgra[4] = {static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 8),
                                     static_cast<uint8_t>(argb >> 16),
                                     static_cast<uint8_t>(argb >> 24)};
            std::memcpy(&cursor.pixels[i * 4], bgra, 4);
        }
        XFree(image);
        return cursor;
    }

    common::Result<PointerLocation> Location() override {
        Display* display = connection_->Get();
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY,
                           &windowX, &windowY, &mask)) {
            return CursorFailure("the pointer is on another screen");
        }
        if (connection_->Lost()) {
            return CursorFailure("the connection to the X server was lost");
        }
        return PointerLocation{rootX, rootY, QueryMainDisplayGeometry(display)};
    }

  private:
    std::unique_ptr<X11Connection> connection_;
};

}  // namespace

common::Result<std::unique_ptr<CursorSource>> CreateCursorSource() {
    auto connection = X11Connection::Open();
    if (!connection) {
        return common::Unexpected{connection.error()};
    }
    int eventBase = 0, errorBase = 0;
    if (!XFixesQueryExtension((*connection)->Get(), &eventBase, &errorBase)) {
        return CursorFailure("the X server offers no XFIXES extension");
    }
    return std::unique_ptr<CursorSource>(new X11CursorSource(std::move(*connection)));
}

}  // namespace velmor::platform
