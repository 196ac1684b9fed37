/*
 * Gives the pointer's shape and position on X11 over its own server connection. The constructor
 * subscribes the root window to XFIXES cursor changes, to RandR screen, CRTC and output changes
 * when RandR exists, and to structure changes. Every public call first drains pending events,
 * which mark the image changed or drop the cached captured rectangle. The image comes from XFIXES
 * and clears the change mark. The location is read in root coordinates with XQueryPointer and
 * paired with the captured rectangle, which is fetched again after such an event or when
 * DisplayLayoutSerial moves.
 */
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <optional>

#include "platform/captured_display.h"
#include "platform/cursor_source.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_cursor_image.h"

namespace velmor::platform {
namespace {

common::Unexpected CursorFailure(const char* message) {
    return common::Fail(common::ErrorCode::kPlatformFailure, message,
                        common::ErrorCategory::kPlatform);
}

constexpr const char* kConnectionLost = "the connection to the X server was lost";

// Shape from XFIXES, read again only after the server reported another one; position
// from the core pointer query, measured on the captured rectangle, which is read again
// only when the monitors or the choice of them changed.
class X11CursorSource final : public CursorSource {
  public:
    X11CursorSource(std::unique_ptr<X11Connection> connection, int fixesEventBase,
                    int randrEventBase)
        : connection_(std::move(connection)),
          fixesEventBase_(fixesEventBase),
          randrEventBase_(randrEventBase) {
        Display* display = connection_->Get();
        const Window root = DefaultRootWindow(display);
        X11ErrorTrap trap(display);
        XFixesSelectCursorInput(display, root, XFixesDisplayCursorNotifyMask);
        // Without RandR (base -1) only the root window's ConfigureNotify reports a change of the
        // screen.
        if (randrEventBase_ >= 0) {
            XRRSelectInput(
                display, root,
                RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        }
        XSelectInput(display, root, StructureNotifyMask);
        // Whatever trap.Failed reports, construction goes on.
        trap.Failed();
    }

    common::Result<CursorImage> CurrentImage() override {
        Display* display = connection_->Get();
        // Events are drained first, so a cursor change already queued is cleared by this read
        // instead of being reported once more afterwards.
        ProcessEvents();
        if (connection_->Lost()) {
            return CursorFailure(kConnectionLost);
        }
        X11ErrorTrap trap(display);
        XFixesCursorImage* image = XFixesGetCursorImage(display);
        if (image == nullptr) {
            return CursorFailure("the X server gave no cursor image");
        }
        CursorImage cursor = ToCursorImage(*image);
        XFree(image);
        // Cleared only after a successful read, so a failed read leaves the mark set for the next
        // attempt.
        imageChanged_ = false;
        return cursor;
    }

    bool ImageMayHaveChanged() override {
        ProcessEvents();
        return imageChanged_;
    }

    common::Result<PointerLocation> Location() override {
        Display* display = connection_->Get();
        ProcessEvents();
        if (connection_->Lost()) {
            return CursorFailure(kConnectionLost);
        }
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY,
                           &windowX, &windowY, &mask)) {
            return CursorFailure("the pointer is on another screen");
        }
        // Checked again after the round trip of XQueryPointer, which may itself lose the
        // connection.
        if (connection_->Lost()) {
            return CursorFailure(kConnectionLost);
        }
        // A moved serial drops the cached rectangle even when no X event reported the change, as
        // when the choice of monitor changed.
        if (const uint64_t serial = DisplayLayoutSerial(); serial != layoutSerial_) {
            layoutSerial_ = serial;
            captured_.reset();
        }
        if (!captured_) {
            // Fetched only when needed and kept until an event or the serial drops it.
            captured_ = QueryCapturedDisplayGeometry(display);
        }
        // rootX and rootY are root-window coordinates; the rectangle goes with them so the caller
        // can place the pointer in the captured area.
        return PointerLocation{rootX, rootY, *captured_};
    }

  private:
    void ProcessEvents() {
        Display* display = connection_->Get();
        // Lost is tested on every round, so draining stops as soon as the connection is gone.
        while (!connection_->Lost() && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // XFIXES and RandR event codes are offsets from the bases the server assigned, found
            // in CreateCursorSource.
            if (event.type == fixesEventBase_ + XFixesCursorNotify) {
                imageChanged_ = true;
            } else if (event.type == ConfigureNotify ||
                       (randrEventBase_ >= 0 &&
                        (event.type == randrEventBase_ + RRScreenChangeNotify ||
                         event.type == randrEventBase_ + RRNotify))) {
                // Only RRScreenChangeNotify goes to XRRUpdateConfiguration, so Xlib's record of
                // the screen size follows; RRNotify covers CRTC and output changes.
                if (event.type == randrEventBase_ + RRScreenChangeNotify) {
                    XRRUpdateConfiguration(&event);
                }
                captured_.reset();
            }
        }
    }

    std::unique_ptr<X11Connection> connection_;
    const int fixesEventBase_;
    const int randrEventBase_;
    // Starts true, so the first ImageMayHaveChanged asks for a read.
    bool imageChanged_ = true;
    std::optional<DisplayGeometry> captured_;
    // Taken at construction, so only serial changes after it drop the rectangle, which starts
    // unset in any case.
    uint64_t layoutSerial_ = DisplayLayoutSerial();
};

}  // namespace

common::Result<std::unique_ptr<CursorSource>> CreateCursorSource() {
    auto connection = X11Connection::Open();
    if (!connection) {
        return common::Unexpected{connection.error()};
    }
    Display* display = (*connection)->Get();
    int fixesEventBase = 0, randrEventBase = 0, errorBase = 0;
    // XFIXES is required because the shape and its change events come only from it; RandR is
    // optional.
    if (!XFixesQueryExtension(display, &fixesEventBase, &errorBase)) {
        return CursorFailure("the X server offers no XFIXES extension");
    }
    if (!XRRQueryExtension(display, &randrEventBase, &errorBase)) {
        randrEventBase = -1;  // no monitors to follow: the screen is the one rectangle
    }
    return std::unique_ptr<CursorSource>(
        new X11CursorSource(std::move(*connection), fixesEventBase, randrEventBase));
}

}  // namespace velmor::platform
