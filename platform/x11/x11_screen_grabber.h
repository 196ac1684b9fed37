#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/cursor_source.h"
#include "platform/screen_frame.h"
#include "platform/screen_source.h"
#include "platform/x11/x11_connection.h"

namespace velmor::platform {

// Reads the captured rectangle's pixels from the X server with the damage and
// screen-change bookkeeping between reads. Only the damaged rectangles cross from the
// server, into the picture the grabber keeps in a shared-memory image; a frame's
// buffer, reused from the pool, is brought up to date from that picture where it changed
// since the frame the buffer last held. Owns its own X connection; one thread at a time
// may use it.
class X11ScreenGrabber {
  public:
    static common::Result<std::unique_ptr<X11ScreenGrabber>> Create();
    ~X11ScreenGrabber();
    X11ScreenGrabber(const X11ScreenGrabber&) = delete;
    X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

    // Reads the captured rectangle into a new frame when something changed since the
    // last read (always for the first read and after a size change). With
    // `withPointer` the mouse pointer is drawn into the frame, and its moves count
    // as changes. On success `frame` is left empty (no pixels) when nothing changed.
    // After an error, LastError() says why.
    CaptureResult Grab(ScreenFrame& frame, bool withPointer = false);
    // Waits up to `timeoutMs` until the server reports damage or a change of the
    // monitors, or `wakeFd` turns readable; true when a Grab may find a change.
    bool WaitForChange(int timeoutMs, int wakeFd);
    // Reads the pixels as they are, without looking at damage or layout changes.
    CaptureResult GrabAll(ScreenFrame& frame);
    // True once after the X server reported a change of the monitors.
    bool TakeLayoutChange() { return std::exchange(layoutReported_, false); }
    const std::string& LastError() const { return lastError_; }
    const DisplayGeometry& Geometry() const { return geometry_; }
    // The size of the frames: the captured rectangle's own, or smaller for a very
    // large one.
    PixelSize CaptureSize() const { return captureSize_; }

  private:
    explicit X11ScreenGrabber(std::unique_ptr<X11Connection> connection);
    common::Result<void> Setup();
    common::Result<void> CreateImage();
    void DestroyImage();
    // The pointer as drawn into a frame, in captured-rectangle pixels.
    struct DrawnPointer {
        bool shown = false;
        unsigned long serial = 0;
        int32_t left = 0;  // the image's top-left corner
        int32_t top = 0;
        PixelRect rect;  // the part of the image on the display
        CursorImage image;
    };

    void SetGeometry(const DisplayGeometry& geometry);
    bool IsScaled() const;
    int32_t ToCaptureX(int32_t x) const;
    int32_t ToCaptureY(int32_t y) const;
    PixelRegion ToCapturePixels(const PixelRegion& region) const;
    // Reads `damage` (display pixels) from the server into the kept picture.
    bool ReadIntoKept(const PixelRegion& damage);
    // The captured rectangle as last read, in the shared image's rows; its alpha is
    // whatever the server left there, so copies out of it are made opaque.
    uint8_t* Kept();
    // Brings a reused frame buffer up to date with the kept picture; `changed` is what
    // changed since the last frame.
    void UpdateFromKept(PixelBuffer& buffer, const PixelRegion& changed,
                        const DrawnPointer& pointer);
    void ProcessEvents();
    PixelRegion TakeDamage();
    DrawnPointer ReadPointer();
    CaptureResult Read(ScreenFrame& frame, const PixelRegion& damage, PixelRegion changed,
                       const DrawnPointer& pointer);
    CaptureResult Fail(CaptureResult result, std::string message);

    std::unique_ptr<X11Connection> connection_;
    struct ShmImage;
    std::unique_ptr<ShmImage> image_;
    unsigned long damage_ = 0;
    unsigned long damageRegion_ = 0;
    int damageEventBase_ = 0;
    int randrEventBase_ = 0;
    DisplayGeometry geometry_;
    PixelSize captureSize_;
    uint64_t layoutSerial_ = 0;
    bool layoutChanged_ = false;
    bool layoutReported_ = false;
    bool wholeFrameChanged_ = true;
    // The server reported damage since the last subtraction.
    bool damageReported_ = false;
    DrawnPointer pointer_;
    // What changed in each of the last frames, oldest first; the newest is frame
    // `frameNumber_` (frames are numbered from 1, as the buffers' content tags).
    std::deque<PixelRegion> recentChanges_;
    uint64_t frameNumber_ = 0;
    PixelBufferPool pool_;
    std::string lastError_;
};

// Copies `height` rows of `width` pixels, forcing alpha to 0xFF: X stores 24-bit
// colour with a zero padding byte, which consumers would take for a transparent,
// or unread, pixel.
void CopyPixelsOpaque(const uint8_t* source, std::size_t sourceStride, uint8_t* target,
                      std::size_t targetStride, int32_t width, int32_t height);

// Draws `cursor` (premultiplied BGRA) over an opaque picture with its top-left corner
// at (left, top); the parts outside the picture are cut off and alpha stays 0xFF.
void DrawCursorOver(uint8_t* picture, std::size_t stride, int32_t width, int32_t height,
                    const CursorImage& cursor, int32_t left, int32_t top);

// The rectangles to read for `damage`, clipped to `bounds`: each read is a round trip to
// the server, so rectangles close together are read as one where the pixels read in
// between cost less than the trip.
std::vector<PixelRect> DamageReads(const PixelRegion& damage, const PixelRect& bounds);

}  // namespace velmor::platform
