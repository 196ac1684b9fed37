#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "platform/cursor_source.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_cursor_image.h"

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
        CursorImage cursor = ToCursorImage(*image);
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
        return PointerLocation{rootX, rootY, QueryCapturedDisplayGeometry(display)};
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
