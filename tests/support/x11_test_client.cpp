/*
 * Drives an X server directly as a test client: it grabs the server, draws onto the root window,
 * resizes the screen through RandR, defines or clears monitors, shows a window with a font cursor,
 * moves and reads the pointer, and sets or reads the CRTC gamma ramps. Every method uses the one
 * connection opened in the constructor, and most calls that change the server end with XSync, so
 * the change has reached the server before they return. Disconnect may close the connection early;
 * the destructor calls it again harmlessly.
 */
#include "tests/support/x11_test_client.h"

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace velmor::test {

// An empty name passes nullptr, so XOpenDisplay uses $DISPLAY; display_ stays null when the
// connection fails.
X11TestClient::X11TestClient(const std::string& display)
    : display_(XOpenDisplay(display.empty() ? nullptr : display.c_str())) {}

X11TestClient::~X11TestClient() {
    Disconnect();
}

// Nulling display_ after closing means a later call from the destructor closes nothing twice.
void X11TestClient::Disconnect() {
    if (display_ != nullptr) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

// Other clients are not served until ReleaseServer; XSync makes sure the grab is in effect on
// return.
void X11TestClient::HoldServer() {
    XGrabServer(display_);
    XSync(display_, False);
}

void X11TestClient::ReleaseServer() {
    XUngrabServer(display_);
    XSync(display_, False);
}

void X11TestClient::FillRoot(const platform::PixelRect& rect, uint32_t rgb) {
    const Window root = DefaultRootWindow(display_);
    GC gc = XCreateGC(display_, root, 0, nullptr);
    // IncludeInferiors makes the fill draw over child windows too, not only over the bare root.
    XSetSubwindowMode(display_, gc, IncludeInferiors);
    XSetForeground(display_, gc, rgb);
    XFillRectangle(display_, root, gc, rect.left, rect.top, rect.Width(), rect.Height());
    XFreeGC(display_, gc);
    XSync(display_, False);
}

void X11TestClient::PutOnRoot(const std::vector<uint32_t>& pixels, int width, int height, int left,
                              int rowsPerRequest) {
    const int screen = DefaultScreen(display_);
    // XPutImage only reads the pixels.
    XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<uint32_t*>(pixels.data())),
                                 width, height, 32, 0);
    // A rowsPerRequest of zero or less sends the whole image in one request; otherwise it goes in
    // bands, e.g. height 100 with 30 sends 30, 30, 30 and 10 rows, each synced.
    const int rows = rowsPerRequest > 0 ? rowsPerRequest : height;
    for (int top = 0; top < height; top += rows) {
        XPutImage(display_, RootWindow(display_, screen), DefaultGC(display_, screen), image, 0,
                  top, left, top, width, std::min(rows, height - top));
        XSync(display_, False);
    }
    image->data = nullptr;  // the caller's
    // With data nulled, XDestroyImage frees only the XImage structure and leaves the vector's
    // memory alone.
    XDestroyImage(image);
}

namespace {

// The server's mode of this size that the size's name already names (the screen's first
// mode, or one an earlier resize made), or a new one the output offers from now on: the
// server refuses a second mode of a name.
RRMode ModeOfSize(Display* display, Window root, XRRScreenResources* resources, int width,
                  int height) {
    // For example, 1280 by 720 gives the name "1280x720", which is compared with the name of every
    // mode the server knows.
    std::string name = std::to_string(width) + "x" + std::to_string(height);
    for (int i = 0; i < resources->nmode; ++i) {
        const XRRModeInfo& known = resources->modes[i];
        if (std::string(known.name, known.nameLength) == name) {
            return known.id;
        }
    }
    // A bare mode: totals equal to the visible size and a dot clock of 60 times the pixel count
    // give 60 Hz, e.g. 1280x720 gets 55,296,000.
    XRRModeInfo info;
    std::memset(&info, 0, sizeof info);
    info.width = width;
    info.height = height;
    info.name = name.data();
    info.nameLength = name.size();
    info.hTotal = width;
    info.vTotal = height;
    info.dotClock = 60ul * width * height;
    const RRMode mode = XRRCreateMode(display, root, &info);
    XRRAddOutputMode(display, resources->outputs[0], mode);
    return mode;
}

}  // namespace

bool X11TestClient::ResizeScreen(int width, int height) {
    const Window root = DefaultRootWindow(display_);
    XRRScreenResources* resources = XRRGetScreenResources(display_, root);
    // Needs at least one CRTC and one output; only the first of each is used.
    if (resources == nullptr || resources->ncrtc < 1 || resources->noutput < 1) {
        return false;
    }
    const RRMode mode = ModeOfSize(display_, root, resources, width, height);
    // The monitor must fit the screen at every step: a screen that grows does so before
    // its monitor, one that shrinks after.
    Window rootOfRoot = 0;
    int x = 0, y = 0;
    unsigned int screenWidth = 0, screenHeight = 0, border = 0, depth = 0;
    XGetGeometry(display_, root, &rootOfRoot, &x, &y, &screenWidth, &screenHeight, &border, &depth);
    // Grows when either side gets larger; e.g. going from 1024x768 to 1920x1080 sets the screen
    // size before the CRTC, and going from 1920x1080 to 800x600 sets it after.
    const bool grows = unsigned(width) > screenWidth || unsigned(height) > screenHeight;
    // Millimetres only matter for DPI; keep them plausible.
    const auto setScreenSize = [&] {
        // width / 4 millimetres means 4 pixels per millimetre, about 102 DPI.
        XRRSetScreenSize(display_, root, width, height, width / 4, height / 4);
    };
    if (grows) {
        setScreenSize();
    }
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources, resources->crtcs[0]);
    // Keeps the CRTC at 0,0 with its rotation and outputs and changes only its mode; this status
    // decides the result.
    const Status status = XRRSetCrtcConfig(display_, resources, resources->crtcs[0], CurrentTime, 0,
                                           0, mode, crtc->rotation, crtc->outputs, crtc->noutput);
    XRRFreeCrtcInfo(crtc);
    XRRFreeScreenResources(resources);
    if (!grows) {
        setScreenSize();
    }
    XSync(display_, False);
    return status == RRSetConfigSuccess;
}

bool X11TestClient::ResizeScreenWithoutMonitors(int width, int height) {
    const Window root = DefaultRootWindow(display_);
    XRRScreenResources* resources = XRRGetScreenResources(display_, root);
    if (resources == nullptr) {
        return false;
    }
    // off stays true only if every CRTC was disabled; the call comes before the &&, so each CRTC
    // is still tried after a failure.
    bool off = true;
    for (int i = 0; i < resources->ncrtc; ++i) {
        off = XRRSetCrtcConfig(display_, resources, resources->crtcs[i], CurrentTime, 0, 0, None,
                               RR_Rotate_0, nullptr, 0) == RRSetConfigSuccess &&
              off;
    }
    XRRFreeScreenResources(resources);
    // Set after the CRTCs are off, so no active monitor has to fit the new size.
    XRRSetScreenSize(display_, root, width, height, width / 4, height / 4);
    XSync(display_, False);
    int active = 0;
    // Success also needs the server to report no active monitor left.
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, root, True, &active);
    if (monitors != nullptr) {
        XRRFreeMonitors(monitors);
    }
    return off && active == 0;
}

bool X11TestClient::SetMonitors(const std::vector<platform::PixelRect>& monitors, size_t primary) {
    const Window root = DefaultRootWindow(display_);
    // Only monitors whose names carry this prefix are deleted; others stay.
    const char* kPrefix = "VELMOR-TEST-";
    int count = 0;
    XRRMonitorInfo* existing = XRRGetMonitors(display_, root, False, &count);
    for (int i = 0; i < count; ++i) {
        char* name = XGetAtomName(display_, existing[i].name);
        if (name != nullptr && std::strncmp(name, kPrefix, std::strlen(kPrefix)) == 0) {
            XRRDeleteMonitor(display_, root, existing[i].name);
        }
        XFree(name);
    }
    if (existing != nullptr) {
        XRRFreeMonitors(existing);
    }
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root);
    // Without an output no monitor can be tied to one, so only an empty request succeeds.
    if (resources == nullptr || resources->noutput == 0) {
        if (resources != nullptr) {
            XRRFreeScreenResources(resources);
        }
        return monitors.empty();
    }
    for (size_t i = 0; i < monitors.size(); ++i) {
        const platform::PixelRect& rect = monitors[i];
        // The first monitor gets room for one output and is tied to the first output; the rest
        // have none.
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display_, i == 0 ? 1 : 0);
        monitor->name = XInternAtom(display_, (kPrefix + std::to_string(i)).c_str(), False);
        // primary indexes monitors; a value past the end makes none of them primary.
        monitor->primary = i == primary ? True : False;
        monitor->x = rect.left;
        monitor->y = rect.top;
        monitor->width = rect.Width();
        monitor->height = rect.Height();
        monitor->mwidth = rect.Width() / 4;
        monitor->mheight = rect.Height() / 4;
        if (i == 0) {
            monitor->outputs[0] = resources->outputs[0];
        }
        XRRSetMonitor(display_, root, monitor);
        XFree(monitor);
    }
    XRRFreeScreenResources(resources);
    XSync(display_, False);
    int now = 0;
    // Success means the server now lists exactly as many active monitors as were asked for; an
    // empty request always passes.
    XRRMonitorInfo* set = XRRGetMonitors(display_, root, True, &now);
    if (set != nullptr) {
        XRRFreeMonitors(set);
    }
    return monitors.empty() || now == static_cast<int>(monitors.size());
}

void X11TestClient::ShowWindowWithCursor(const platform::PixelRect& rect,
                                         unsigned int fontCursorShape) {
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
    // The window exists to show this cursor shape over its area; override_redirect keeps a window
    // manager from moving or decorating it.
    attributes.cursor = XCreateFontCursor(display_, fontCursorShape);
    const Window window =
        XCreateWindow(display_, DefaultRootWindow(display_), rect.left, rect.top, rect.Width(),
                      rect.Height(), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel | CWCursor, &attributes);
    XMapRaised(display_, window);
    XSync(display_, False);
}

void X11TestClient::WarpPointer(int x, int y) {
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
}

std::pair<int, int> X11TestClient::PointerPosition() {
    Window root = 0, child = 0;
    int x = 0, y = 0, windowX = 0, windowY = 0;
    unsigned int buttons = 0;
    // Only the root-relative position is kept; the child, the window coordinates and the button
    // state are discarded.
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &windowX, &windowY,
                  &buttons);
    return {x, y};
}

std::pair<int, int> X11TestClient::WindowOrigin(unsigned long window) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y};
}

void X11TestClient::SetLinearGamma() {
    XRRScreenResources* resources =
        XRRGetScreenResourcesCurrent(display_, DefaultRootWindow(display_));
    if (resources == nullptr) {
        return;
    }
    for (int i = 0; i < resources->ncrtc; ++i) {
        const int size = XRRGetCrtcGammaSize(display_, resources->crtcs[i]);
        // Ramps of one or no entries are skipped, which also keeps size - 1 from being zero in the
        // division below.
        if (size <= 1) {
            continue;
        }
        XRRCrtcGamma* gamma = XRRAllocGamma(size);
        for (int step = 0; step < size; ++step) {
            // Linear from 0 to 65535: with 256 entries, step 1 gives 257 and step 255 gives 65535.
            const auto value = static_cast<unsigned short>(step * 65535 / (size - 1));
            gamma->red[step] = gamma->green[step] = gamma->blue[step] = value;
        }
        XRRSetCrtcGamma(display_, resources->crtcs[i], gamma);
        XRRFreeGamma(gamma);
    }
    XRRFreeScreenResources(resources);
    XSync(display_, False);
}

std::vector<uint16_t> X11TestClient::GammaRamps() {
    std::vector<uint16_t> ramps;
    XRRScreenResources* resources =
        XRRGetScreenResourcesCurrent(display_, DefaultRootWindow(display_));
    if (resources == nullptr) {
        return ramps;
    }
    for (int i = 0; i < resources->ncrtc; ++i) {
        XRRCrtcGamma* gamma = XRRGetCrtcGamma(display_, resources->crtcs[i]);
        if (gamma == nullptr) {
            continue;
        }
        // Each CRTC adds its red, green and blue ramps in turn; e.g. one CRTC with 256 entries
        // gives 768 values.
        for (unsigned short* ramp : {gamma->red, gamma->green, gamma->blue}) {
            ramps.insert(ramps.end(), ramp, ramp + gamma->size);
        }
        XRRFreeGamma(gamma);
    }
    XRRFreeScreenResources(resources);
    return ramps;
}

// True for an empty vector too, as std::all_of is.
bool AllZero(const std::vector<uint16_t>& values) {
    return std::all_of(values.begin(), values.end(), [](uint16_t v) { return v == 0; });
}

// Success means nobody held the keyboard, so it is released at once; only AlreadyGrabbed counts as
// held by another client, and other failures such as a frozen or unviewable grab return false.
bool KeyboardHeldByAnother(Display* display) {
    const int status = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync,
                                     GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) {
        XUngrabKeyboard(display, CurrentTime);
    }
    XSync(display, False);
    return status == AlreadyGrabbed;
}

}  // namespace velmor::test
