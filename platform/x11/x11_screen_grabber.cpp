/*
 * Captures the chosen monitor area of the X screen into pooled BGRA frames and reads only what
 * changed. X11ScreenGrabber keeps one MIT-SHM segment. Its first half holds a pointerless copy of
 * the area, the kept picture, refreshed by XShmGetImage reads that DamageReads plans from the
 * DAMAGE extension's reports; its second half takes reads that cannot land in place. ProcessEvents
 * turns queued RandR, root ConfigureNotify and damage events into flags for WaitForChange and
 * Grab. Grab adds the pointer's old and new rectangles to the damage, and Read copies or scales
 * the kept picture into a pool buffer and draws the cursor over it, patching reused buffers from
 * the changes of the last eight frames.
 */
#include "platform/x11/x11_screen_grabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstring>

#include "base/formatting.h"
#include "platform/captured_display.h"
#include "platform/clock.h"
#include "platform/x11/x11_cursor_image.h"

namespace velmor::platform {

// segment is the SysV segment and Xlib's record of it, and image is the XImage header whose data
// points into the segment. attached says whether the server has mapped the segment, which
// DestroyImage must know before detaching.
struct X11ScreenGrabber::ShmImage {
    XShmSegmentInfo segment{};
    XImage* image = nullptr;
    bool attached = false;
};

// Copies a width×height block of 32-bit pixels row by row between buffers with their own strides,
// setting each pixel's top byte to 0xFF so consumers get opaque alpha. Going one pixel at a time
// through memcpy lets source and target be the same buffer, as Read does after scaling, and
// tolerates unaligned rows.
void CopyPixelsOpaque(const uint8_t* source, std::size_t sourceStride, uint8_t* target,
                      std::size_t targetStride, int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* from = source + static_cast<std::size_t>(y) * sourceStride;
        uint8_t* to = target + static_cast<std::size_t>(y) * targetStride;
        for (int32_t x = 0; x < width; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, from + 4 * x, 4);
            pixel |= 0xFF000000u;
            std::memcpy(to + 4 * x, &pixel, 4);
        }
    }
}

// Blends a premultiplied BGRA cursor whose top-left corner is at (left, top) into the picture,
// clipped to the picture; a cursor wholly outside writes nothing. Only the three colour bytes
// change, and the picture's alpha byte stays as it was.
void DrawCursorOver(uint8_t* picture, std::size_t stride, int32_t width, int32_t height,
                    const CursorImage& cursor, int32_t left, int32_t top) {
    const PixelRect visible =
        PixelRect{left, top, left + cursor.width, top + cursor.height}.Intersect(
            PixelRect::FromSize(width, height));
    for (int32_t y = visible.top; y < visible.bottom; ++y) {
        uint8_t* row = picture + static_cast<std::size_t>(y) * stride;
        // Indexed from the cursor's own row: a row pointer moved left by the cursor's
        // position would point before the image whenever the cursor sits right of x 0.
        const uint8_t* from =
            cursor.pixels.data() + static_cast<std::size_t>(y - top) * cursor.width * 4;
        for (int32_t x = visible.left; x < visible.right; ++x) {
            const uint8_t* source = from + 4 * static_cast<std::size_t>(x - left);
            uint8_t* target = row + 4 * x;
            // Premultiplied over: target = source + target × (255 − alpha) / 255, rounded. For
            // alpha 128, colour 64 over 200: keep is 127, (200 × 127 + 127) / 255 is 100, so the
            // result is 164. Alpha 255 replaces the pixel, and alpha 0 with colour 0 leaves it
            // unchanged.
            const int keep = 255 - source[3];
            for (int channel = 0; channel < 3; ++channel) {
                target[channel] =
                    static_cast<uint8_t>(source[channel] + (target[channel] * keep + 127) / 255);
            }
        }
    }
}

namespace {

// Pixels worth reading to save one round trip to the server (about 128 KiB).
constexpr int64_t kRoundTripPixels = 32768;
// More rectangles than this are read as their bounding box.
constexpr std::size_t kMostReads = 64;
// Frames whose changes are remembered: a buffer back from the pool that held an older
// frame is copied whole.
constexpr std::size_t kRememberedFrames = 8;

int64_t Area(const PixelRect& rect) {
    return int64_t{rect.Width()} * rect.Height();
}

PixelRect Bounding(const PixelRect& a, const PixelRect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

std::size_t OffsetOf(const PixelRect& rect, std::size_t stride) {
    return static_cast<std::size_t>(rect.top) * stride + static_cast<std::size_t>(rect.left) * 4;
}

}  // namespace

// Turns the damage into the rectangles to read, clipped to bounds with empty pieces dropped. More
// than 64 become their one bounding box; fewer are merged pairwise while a merge costs no more
// than a round trip's worth of extra pixels. Empty damage gives no reads, and merged rectangles
// may overlap, which only rereads pixels.
std::vector<PixelRect> DamageReads(const PixelRegion& damage, const PixelRect& bounds) {
    std::vector<PixelRect> reads;
    for (const PixelRect& rect : damage.Rects()) {
        const PixelRect inside = rect.Intersect(bounds);
        if (!inside.IsEmpty()) {
            reads.push_back(inside);
        }
    }
    if (reads.size() > kMostReads) {
        PixelRect all = reads.front();
        for (const PixelRect& rect : reads) {
            all = Bounding(all, rect);
        }
        return {all};
    }
    // Each merge restarts the scan because the grown rectangle may now merge with one already
    // passed; the loop ends on a pass with no merge.
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < reads.size() && !merged; ++i) {
            for (std::size_t j = i + 1; j < reads.size() && !merged; ++j) {
                const PixelRect both = Bounding(reads[i], reads[j]);
                // For 100×100 rectangles at x 0 and x 150 in the same rows, the box is 250×100,
                // 25000 pixels, under 10000 + 10000 + 32768, so they merge. Squares of 10×10 at
                // (0,0) and (1000,1000) give a 1010×1010 box, far over 200 + 32768, and stay
                // apart.
                if (Area(both) <= Area(reads[i]) + Area(reads[j]) + kRoundTripPixels) {
                    reads[i] = both;
                    reads.erase(reads.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                }
            }
        }
    }
    return reads;
}

// Opens a connection of the grabber's own, then runs Setup. On a failed setup the grabber is
// destroyed, which releases whatever Setup had made on the server and in shared memory.
common::Result<std::unique_ptr<X11ScreenGrabber>> X11ScreenGrabber::Create() {
    auto connection = X11Connection::Open();
    if (!connection) {
        return common::Unexpected{connection.error()};
    }
    std::unique_ptr<X11ScreenGrabber> grabber(new X11ScreenGrabber(std::move(*connection)));
    if (auto ready = grabber->Setup(); !ready) {
        return common::Unexpected{ready.error()};
    }
    return grabber;
}

X11ScreenGrabber::X11ScreenGrabber(std::unique_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {}

// Server objects are destroyed only on a live connection, because a lost one must not be asked
// anything; the shared memory goes in DestroyImage either way.
X11ScreenGrabber::~X11ScreenGrabber() {
    Display* display = connection_->Get();
    if (!connection_->Lost()) {
        X11ErrorTrap trap(display);
        if (damage_ != 0) {
            XDamageDestroy(display, damage_);
        }
        if (damageRegion_ != 0) {
            XFixesDestroyRegion(display, damageRegion_);
        }
        // Waits for the server while the trap still exists, so an error from these requests is
        // caught here and not after the trap is gone.
        trap.Failed();
    }
    DestroyImage();
}

static common::Unexpected SetupFailure(const std::string& message) {
    return common::Fail(common::ErrorCode::kPlatformFailure, message,
                        common::ErrorCategory::kPlatform);
}

// Checks for the MIT-SHM, DAMAGE, XFIXES and RANDR extensions and keeps the DAMAGE and RANDR event
// bases that ProcessEvents matches against. It then asks for damage and layout events on the root
// window and builds the image for the current captured area.
common::Result<void> X11ScreenGrabber::Setup() {
    Display* display = connection_->Get();
    int major = 0, minor = 0, errorBase = 0, fixesEventBase = 0;
    Bool sharedPixmaps = False;
    if (!XShmQueryVersion(display, &major, &minor, &sharedPixmaps)) {
        return SetupFailure("the X server offers no MIT-SHM shared-memory images");
    }
    if (!XDamageQueryExtension(display, &damageEventBase_, &errorBase) ||
        !XFixesQueryExtension(display, &fixesEventBase, &errorBase)) {
        return SetupFailure("the X server offers no DAMAGE or XFIXES extension");
    }
    if (!XRRQueryExtension(display, &randrEventBase_, &errorBase)) {
        return SetupFailure("the X server offers no RANDR extension");
    }
    const Window root = DefaultRootWindow(display);
    X11ErrorTrap trap(display);
    // XDamageReportNonEmpty sends one notify as the damage stops being empty and no more until
    // TakeDamage subtracts it, which TakeDamage's early return relies on.
    damage_ = XDamageCreate(display, root, XDamageReportNonEmpty);
    // An empty region that TakeDamage reuses to receive each subtracted damage.
    damageRegion_ = XFixesCreateRegion(display, nullptr, 0);
    XRRSelectInput(display, root,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    // A monitor set or deleted without a change of outputs (`xrandr --setmonitor`)
    // sends no RandR event, only the root's ConfigureNotify.
    XSelectInput(display, root, StructureNotifyMask);
    // One sync covers all four requests above.
    if (trap.Failed()) {
        return SetupFailure("the X server refused to report screen damage");
    }
    // The serial is read before the geometry, so a monitor choice made in between differs at the
    // next Grab and is applied then.
    layoutSerial_ = DisplayLayoutSerial();
    SetGeometry(QueryCapturedDisplayGeometry(display));
    return CreateImage();
}

// Builds the shared image for geometry_ in four steps: an XImage header with no data, a check that
// its pixel layout is one consumers can take, a private segment twice the picture's size, and the
// server's attachment. Each failure after image_ is set calls DestroyImage, which undoes only what
// was done.
common::Result<void> X11ScreenGrabber::CreateImage() {
    Display* display = connection_->Get();
    const int screen = DefaultScreen(display);
    auto image = std::make_unique<ShmImage>();
    image->image =
        XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                        ZPixmap, nullptr, &image->segment, geometry_.width, geometry_.height);
    if (image->image == nullptr) {
        return SetupFailure("could not create a shared-memory image");
    }
    image_ = std::move(image);
    XImage* xImage = image_->image;
    // Consumers take BGRA bytes; only the 32-bit little-endian xRGB layout of a
    // depth-24 (or 32) screen has them.
    if (xImage->bits_per_pixel != 32 || xImage->byte_order != LSBFirst ||
        xImage->red_mask != 0xFF0000 || xImage->green_mask != 0xFF00 || xImage->blue_mask != 0xFF) {
        // These values are read before DestroyImage frees the XImage they come from.
        const int depth = DefaultDepth(display, screen);
        const int bitsPerPixel = xImage->bits_per_pixel;
        DestroyImage();
        return common::Fail(common::ErrorCode::kInvalidArgument,
                            fmt::format("the X screen has depth {} ({} bits a pixel), and only "
                                        "depth-24 and depth-32 screens can be read",
                                        depth, bitsPerPixel),
                            common::ErrorCategory::kPlatform);
    }
    // The first half is the kept picture; the second takes the reads that cannot land
    // in place.
    const std::size_t bytes = static_cast<std::size_t>(xImage->bytes_per_line) * xImage->height;
    // Example: 1080 rows of 7680 bytes make 8294400 bytes, so the segment is 16588800 bytes. Mode
    // 0600 limits it to this user.
    image_->segment.shmid = shmget(IPC_PRIVATE, 2 * bytes, IPC_CREAT | 0600);
    if (image_->segment.shmid < 0) {
        DestroyImage();
        return SetupFailure("could not create a shared-memory segment");
    }
    image_->segment.shmaddr = xImage->data =
        static_cast<char*>(shmat(image_->segment.shmid, nullptr, 0));
    // Marked for removal now, so the segment goes away with the last attachment
    // even when this process dies.
    shmctl(image_->segment.shmid, IPC_RMID, nullptr);
    // shmat reports failure as (void*)-1, so the pointers are cleared and DestroyImage does not
    // detach that value.
    if (image_->segment.shmaddr == reinterpret_cast<char*>(-1)) {
        image_->segment.shmaddr = xImage->data = nullptr;
        DestroyImage();
        return SetupFailure("could not map the shared-memory segment");
    }
    // The server writes into the segment on each XShmGetImage, so it is attached writable.
    image_->segment.readOnly = False;
    X11ErrorTrap trap(display);
    XShmAttach(display, &image_->segment);
    if (trap.Failed()) {
        DestroyImage();
        return SetupFailure("the X server could not attach the shared-memory segment");
    }
    image_->attached = true;
    // With no changes remembered, UpdateFromKept treats every earlier buffer as too old and copies
    // it whole, except one holding the very last frame. After a resize, Grab's whole-frame damage
    // covers that last one too.
    recentChanges_.clear();
    return {};
}

// Releases the image in the reverse order of CreateImage and copes with any partial state. It
// detaches only when the server attached the segment and the connection is alive, unmaps only a
// mapped address and frees only an existing header; with no image it does nothing.
void X11ScreenGrabber::DestroyImage() {
    if (!image_) {
        return;
    }
    Display* display = connection_->Get();
    if (image_->attached && !connection_->Lost()) {
        X11ErrorTrap trap(display);
        XShmDetach(display, &image_->segment);
        trap.Failed();
    }
    if (image_->segment.shmaddr != nullptr) {
        shmdt(image_->segment.shmaddr);
    }
    if (image_->image != nullptr) {
        image_->image->data = nullptr;  // the segment was ours, not Xlib's to free
        XDestroyImage(image_->image);
    }
    image_.reset();
}

// Drains every event Xlib has queued or can read without blocking and only sets flags. RandR and
// root ConfigureNotify events mark the layout changed, and DAMAGE notifies mark damage reported.
// It stops as soon as a call finds the connection lost.
void X11ScreenGrabber::ProcessEvents() {
    Display* display = connection_->Get();
    while (!connection_->Lost() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == randrEventBase_ + RRScreenChangeNotify) {
            // Lets Xlib update its own record of the screen size from the event.
            XRRUpdateConfiguration(&event);
            layoutChanged_ = layoutReported_ = true;
        } else if (event.type == randrEventBase_ + RRNotify ||
                   (event.type == ConfigureNotify &&
                    event.xconfigure.window == DefaultRootWindow(display))) {
            layoutChanged_ = layoutReported_ = true;
        } else if (event.type == damageEventBase_ + XDamageNotify) {
            // Only says "something changed"; TakeDamage reads what.
            damageReported_ = true;
        }
    }
}

// Returns true at once when a change, a whole-frame reread or a lost connection is already
// pending. Otherwise it sleeps in poll until the X socket or wakeFd (skipped when negative) is
// readable or timeoutMs passes, then reports whether the events read brought damage or a layout
// change. A wake through wakeFd alone, or a timeout, returns false.
bool X11ScreenGrabber::WaitForChange(int timeoutMs, int wakeFd) {
    ProcessEvents();
    if (damageReported_ || layoutChanged_ || wholeFrameChanged_ || connection_->Lost()) {
        return true;
    }
    // Xlib has read every event off the socket above, so a quiet socket means nothing new.
    pollfd watched[2] = {{ConnectionNumber(connection_->Get()), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    ::poll(watched, wakeFd >= 0 ? 2 : 1, timeoutMs);
    ProcessEvents();
    return damageReported_ || layoutChanged_;
}

PixelRegion X11ScreenGrabber::TakeDamage() {
    // The server reports damage once as it stops being empty, so with no report since
    // the last subtraction there is nothing to fetch, and a still screen costs no round
    // trip. Damage that comes after the flag is cleared is either in this subtraction
    // or reported anew.
    if (!damageReported_) {
        return {};
    }
    damageReported_ = false;
    Display* display = connection_->Get();
    // Moves all accumulated damage into damageRegion_ and empties the server's damage, so the next
    // change is reported again.
    XDamageSubtract(display, damage_, None, damageRegion_);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(display, damageRegion_, &count);
    PixelRegion changed;
    for (int i = 0; i < count; ++i) {
        changed.Add(
            {rects[i].x, rects[i].y, rects[i].x + rects[i].width, rects[i].y + rects[i].height});
    }
    if (rects != nullptr) {
        XFree(rects);
    }
    const DisplayGeometry& g = geometry_;
    // Damage comes in root coordinates, so it is clipped to the captured area and moved to the
    // area's origin. With the area at x 1920, damage from (2000,100) to (2100,200) becomes
    // (80,100) to (180,200).
    changed.IntersectWith({g.x, g.y, g.x + g.width, g.y + g.height});
    changed.Translate(-g.x, -g.y);
    return changed;
}

// Records why a capture failed and returns the result to report. Once the connection is lost, both
// become the loss, reported as permanent, whatever the caller passed.
CaptureResult X11ScreenGrabber::Fail(CaptureResult result, std::string message) {
    lastError_ =
        connection_->Lost() ? "the connection to the X server was lost" : std::move(message);
    return connection_->Lost() ? CaptureResult::kPermanentError : result;
}

// Fetches the current cursor image and position from XFIXES; without an image it returns a default
// DrawnPointer.
X11ScreenGrabber::DrawnPointer X11ScreenGrabber::ReadPointer() {
    DrawnPointer pointer;
    XFixesCursorImage* image = XFixesGetCursorImage(connection_->Get());
    if (image == nullptr) {
        return pointer;
    }
    pointer.serial = image->cursor_serial;
    pointer.image = ToCursorImage(*image);
    // The cursor's top-left corner in captured-area pixels is the position minus the hotspot minus
    // the area's origin. A pointer at (2000,500) with hotspot (4,4) over an area at x 1920 gives
    // left 76 and top 496.
    pointer.left = image->x - image->xhot - geometry_.x;
    pointer.top = image->y - image->yhot - geometry_.y;
    XFree(image);
    pointer.rect = PixelRect{pointer.left, pointer.top, pointer.left + pointer.image.width,
                             pointer.top + pointer.image.height}
                       .Intersect(PixelRect::FromSize(geometry_.width, geometry_.height));
    // Shown only when part of the cursor lies inside the area; rect is that visible part.
    pointer.shown = !pointer.rect.IsEmpty();
    return pointer;
}

// Reads the next frame. It applies pending events and any change of monitor choice, rebuilding the
// image if the captured area moved or was resized, then collects the damage and the pointer's
// change and reads only those. Success with an empty frame means nothing changed.
CaptureResult X11ScreenGrabber::Grab(ScreenFrame& frame, bool withPointer) {
    frame = {};
    if (connection_->Lost()) {
        return Fail(CaptureResult::kPermanentError, {});
    }
    ProcessEvents();
    if (connection_->Lost()) {
        return Fail(CaptureResult::kPermanentError, {});
    }
    // Another monitor chosen counts as a layout change: the rectangle read moves.
    if (const uint64_t serial = DisplayLayoutSerial(); serial != layoutSerial_) {
        layoutSerial_ = serial;
        layoutChanged_ = true;
    }
    if (layoutChanged_) {
        layoutChanged_ = false;
        const DisplayGeometry now = QueryCapturedDisplayGeometry(connection_->Get());
        // An unchanged rectangle keeps the image and the remembered changes; a changed one
        // rebuilds both and forces a whole reread.
        if (now != geometry_) {
            DestroyImage();
            SetGeometry(now);
            wholeFrameChanged_ = true;
            if (auto ready = CreateImage(); !ready) {
                return Fail(CaptureResult::kPermanentError, ready.error().message);
            }
        }
    }
    // Each step below may be the one that finds the server gone, and none may ask a
    // lost connection anything.
    PixelRegion damage = connection_->Lost() ? PixelRegion() : TakeDamage();
    // TakeDamage has still run, so the server's pending damage is cleared, but a rebuilt frame, or
    // one after a failed read, is reread whole.
    if (wholeFrameChanged_) {
        damage = PixelRegion(PixelRect::FromSize(geometry_.width, geometry_.height));
    }
    // damage is what the server must be asked for. changed also holds the pointer's rectangles,
    // which are only repainted from the kept picture because that picture never holds the cursor.
    PixelRegion changed = damage;
    DrawnPointer pointer = withPointer && !connection_->Lost() ? ReadPointer() : DrawnPointer{};
    // The pointer is no part of the desktop's damage: where it was and where it is
    // now change whenever it moves, changes shape, appears or goes.
    if (pointer.shown != pointer_.shown || pointer.serial != pointer_.serial ||
        pointer.rect != pointer_.rect) {
        // Both the old place, to erase the cursor there, and the new place, to draw it.
        changed.Add(pointer_.rect);
        changed.Add(pointer.rect);
    }
    if (changed.IsEmpty()) {
        return connection_->Lost() ? Fail(CaptureResult::kPermanentError, {})
                                   : CaptureResult::kSuccess;
    }
    const CaptureResult result = Read(frame, damage, std::move(changed), pointer);
    // pointer_ moves on only after a successful read, so a failed frame leaves the old pointer
    // rectangle to be repainted next time.
    if (result == CaptureResult::kSuccess) {
        pointer_ = std::move(pointer);
    }
    return result;
}

// Reads the whole area and marks all of it changed, without the pointer, without taking the
// server's damage and without updating pointer_.
CaptureResult X11ScreenGrabber::GrabAll(ScreenFrame& frame) {
    const PixelRegion all(PixelRect::FromSize(geometry_.width, geometry_.height));
    return Read(frame, all, all, {});
}

// Refreshes the kept picture from the damage, then fills a pool buffer of the capture size from
// it. When the capture size differs, the picture is scaled whole; otherwise UpdateFromKept patches
// the buffer.
CaptureResult X11ScreenGrabber::Read(ScreenFrame& frame, const PixelRegion& damage,
                                     PixelRegion changed, const DrawnPointer& pointer) {
    if (!image_) {
        return Fail(CaptureResult::kPermanentError, "no shared-memory image");
    }
    if (!ReadIntoKept(damage)) {
        // Usually a resize raced the read; the next layout event fixes the size.
        layoutChanged_ = true;
        wholeFrameChanged_ = true;
        return Fail(CaptureResult::kTemporaryError, "reading the screen image failed");
    }
    // Timed after the server's reads, so the time is when the pixels were taken.
    const uint64_t captureTimeUs = static_cast<uint64_t>(SteadyNowUs());
    const int32_t width = captureSize_.width;
    const int32_t height = captureSize_.height;
    const int32_t stride = width * 4;
    // The pool may hand back a buffer that held an earlier frame; its content tag tells
    // UpdateFromKept how much to copy.
    auto pixels = pool_.Acquire(static_cast<std::size_t>(stride) * height);
    if (IsScaled()) {
        // Every pixel of the smaller picture mixes several, so it is scaled whole.
        libyuv::ARGBScale(Kept(), image_->image->bytes_per_line, geometry_.width, geometry_.height,
                          pixels->Data(), stride, width, height, libyuv::kFilterBox);
        // ARGBScale carries the kept picture's top bytes through, and in-place reads leave those
        // as the server wrote them, so alpha is made opaque here in place.
        CopyPixelsOpaque(pixels->Data(), stride, pixels->Data(), stride, width, height);
        changed = ToCapturePixels(changed);
        if (pointer.shown) {
            // The cursor is placed at its scaled position but drawn at its own size.
            DrawCursorOver(pixels->Data(), stride, width, height, pointer.image,
                           ToCaptureX(pointer.left), ToCaptureY(pointer.top));
        }
        // Tag 0 marks the buffer as holding no kept frame, so UpdateFromKept would copy it whole.
        // This path neither advances frameNumber_ nor remembers changes.
        pixels->SetContentTag(0);
    } else {
        UpdateFromKept(*pixels, changed, pointer);
    }
    frame.width = width;
    frame.height = height;
    frame.stride = stride;
    frame.originX = geometry_.x;
    frame.originY = geometry_.y;
    frame.pixels = std::move(pixels);
    frame.changed = std::move(changed);
    frame.captureTimeUs = captureTimeUs;
    // Cleared only once a frame is out, so a failed read keeps forcing whole rereads.
    wholeFrameChanged_ = false;
    return CaptureResult::kSuccess;
}

// Brings a reused pool buffer up to date with the kept picture by copying only what differs from
// the frame it held. It then draws the cursor, records this frame's changes and tags the buffer
// with its new number.
void X11ScreenGrabber::UpdateFromKept(PixelBuffer& buffer, const PixelRegion& changed,
                                      const DrawnPointer& pointer) {
    const int32_t width = geometry_.width;
    const int32_t height = geometry_.height;
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const std::size_t keptStride = static_cast<std::size_t>(image_->image->bytes_per_line);
    const PixelRect all = PixelRect::FromSize(width, height);
    // The buffer holds frame `held` (0: none): what changed in the frames after it and in
    // this one is copied, and the pointer's place, which is drawn over again; a buffer
    // older than the frames remembered is copied whole.
    const uint64_t held = buffer.ContentTag();
    // recentChanges_[k] holds the changes of frame oldestRemembered + k. With frameNumber_ 20 and
    // eight entries, the oldest is 13: a buffer tagged 15 gets the changes of frames 16 to 20 plus
    // this one's, one tagged 12 needs all eight entries, and one tagged 11 is copied whole.
    const uint64_t oldestRemembered = frameNumber_ + 1 - recentChanges_.size();
    std::vector<PixelRect> stale;
    // Tag 0 is a buffer never filled here or filled by the scaled path, and a tag past
    // frameNumber_ names no frame made yet.
    bool whole = held == 0 || held + 1 < oldestRemembered || held > frameNumber_;
    auto note = [&](const PixelRegion& region) {
        for (const PixelRect& rect : region.Rects()) {
            stale.push_back(rect.Intersect(all));
            whole = whole || stale.back() == all;
        }
    };
    for (uint64_t later = held + 1; !whole && later <= frameNumber_; ++later) {
        note(recentChanges_[later - oldestRemembered]);
    }
    note(changed);
    // The buffer may already show a cursor there, so the pointerless kept pixels are copied first
    // and the cursor is not blended over itself.
    if (pointer.shown) {
        note(PixelRegion(pointer.rect));
    }
    // A whole copy is one call; otherwise each rectangle is copied on its own, and overlapping
    // parts are copied twice.
    if (whole) {
        CopyPixelsOpaque(Kept(), keptStride, buffer.Data(), stride, width, height);
    } else {
        for (const PixelRect& rect : stale) {
            if (rect.IsEmpty()) {
                continue;
            }
            CopyPixelsOpaque(Kept() + OffsetOf(rect, keptStride), keptStride,
                             buffer.Data() + OffsetOf(rect, stride), stride, rect.Width(),
                             rect.Height());
        }
    }
    if (pointer.shown) {
        DrawCursorOver(buffer.Data(), stride, width, height, pointer.image, pointer.left,
                       pointer.top);
    }
    // Only changed is remembered, not the pointer's rectangle, because any change of the pointer
    // was already added to changed in Grab.
    recentChanges_.push_back(changed);
    if (recentChanges_.size() > kRememberedFrames) {
        recentChanges_.pop_front();
    }
    // The entry is pushed before the increment, so the newest entry belongs to the new
    // frameNumber_ and the index rule above holds.
    buffer.SetContentTag(++frameNumber_);
}

// Reads each planned rectangle of the damage from the root window into the kept picture. It
// returns false on a lost connection or at the first failed read, with the earlier reads already
// in place.
bool X11ScreenGrabber::ReadIntoKept(const PixelRegion& damage) {
    // The server writes a rectangle's rows packed: a band of whole rows has the kept
    // picture's own row pitch and lands in place, any other rectangle lands in the
    // segment's second half and is copied into place from there.
    Display* display = connection_->Get();
    if (connection_->Lost()) {
        return false;
    }
    const std::size_t keptStride = static_cast<std::size_t>(image_->image->bytes_per_line);
    // The segment's second half holds keptStride × height bytes, enough for any rectangle inside
    // the area.
    uint8_t* spare = Kept() + keptStride * static_cast<std::size_t>(geometry_.height);
    for (const PixelRect& rect :
         DamageReads(damage, PixelRect::FromSize(geometry_.width, geometry_.height))) {
        // A copy of the shared image's header, resized to the rectangle, so XShmGetImage writes
        // the rectangle packed at part.data within the same segment.
        XImage part = *image_->image;
        part.width = rect.Width();
        part.height = rect.Height();
        part.bytes_per_line = rect.Width() * 4;
        // Only a full-width rectangle on a row pitch with no padding lands in place. With 1920
        // pixels and 7680 bytes a row, rows 100 to 200 across the screen go straight to offset
        // 768000, while a rectangle 300 pixels wide goes to the spare half at 1200 bytes a row and
        // is copied from there.
        const bool inPlace = static_cast<std::size_t>(part.bytes_per_line) == keptStride;
        uint8_t* target = Kept() + OffsetOf(rect, keptStride);
        part.data = reinterpret_cast<char*>(inPlace ? target : spare);
        X11ErrorTrap trap(display);
        const Bool read = XShmGetImage(display, DefaultRootWindow(display), &part,
                                       geometry_.x + rect.left, geometry_.y + rect.top, AllPlanes);
        // A refused read and a protocol error caught by the trap both count as failure.
        if (!read || trap.Failed()) {
            return false;
        }
        if (!inPlace) {
            CopyPixelsOpaque(spare, static_cast<std::size_t>(part.bytes_per_line), target,
                             keptStride, rect.Width(), rect.Height());
        }
    }
    return true;
}

// The kept picture starts at the start of the segment, in its first half.
uint8_t* X11ScreenGrabber::Kept() {
    return reinterpret_cast<uint8_t*>(image_->image->data);
}

// captureSize_ is the frame size DisplayPixelSize gives for the area; when it differs from the
// area, Read scales.
void X11ScreenGrabber::SetGeometry(const DisplayGeometry& geometry) {
    geometry_ = geometry;
    captureSize_ = DisplayPixelSize(geometry.width, geometry.height);
}

bool X11ScreenGrabber::IsScaled() const {
    return captureSize_.width != geometry_.width || captureSize_.height != geometry_.height;
}

// The scaling rounds down: with an area 3840 wide captured at 1920, x 101 becomes 50. The max
// keeps a zero-width area from dividing by zero.
int32_t X11ScreenGrabber::ToCaptureX(int32_t x) const {
    return static_cast<int32_t>(int64_t{x} * captureSize_.width / std::max(1, geometry_.width));
}

int32_t X11ScreenGrabber::ToCaptureY(int32_t y) const {
    return static_cast<int32_t>(int64_t{y} * captureSize_.height / std::max(1, geometry_.height));
}

// Maps a changed region of the area to the capture's pixels. After the one-pixel growth, the
// top-left is rounded down and the bottom-right rounded up, and the result is clipped to the
// capture.
PixelRegion X11ScreenGrabber::ToCapturePixels(const PixelRegion& region) const {
    // A box-filtered pixel mixes its neighbours, so the changed area grows by one
    // pixel each way before it shrinks to the capture's size.
    auto up = [](int32_t value, int32_t to, int32_t from) {
        // Rounds up. From 3840×2160 to 1920×1080, a change from (101,50) to (201,60) becomes
        // (50,24) to (101,31).
        return static_cast<int32_t>((int64_t{value} * to + from - 1) / std::max(1, from));
    };
    PixelRegion scaled;
    for (const PixelRect& rect : region.Rects()) {
        scaled.Add({ToCaptureX(rect.left - 1), ToCaptureY(rect.top - 1),
                    up(rect.right + 1, captureSize_.width, geometry_.width),
                    up(rect.bottom + 1, captureSize_.height, geometry_.height)});
    }
    // The grown rectangle can reach past the capture's edges, and the intersection trims it.
    scaled.IntersectWith(PixelRect::FromSize(captureSize_.width, captureSize_.height));
    return scaled;
}

}  // namespace velmor::platform
