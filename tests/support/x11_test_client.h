#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/pixel_region.h"

struct _XDisplay;

namespace velmor::test {

// The test's own connection to the X server of $DISPLAY, with the few requests the
// tests make to change what the code under test sees.
class X11TestClient {
  public:
    // The X server of $DISPLAY, or of `display` when one is named.
    explicit X11TestClient(const std::string& display = "");
    ~X11TestClient();
    X11TestClient(const X11TestClient&) = delete;
    X11TestClient& operator=(const X11TestClient&) = delete;

    bool Connected() const { return display_ != nullptr; }
    _XDisplay* Get() const { return display_; }

    // Paints `rect` of the root window in 0xRRGGBB and waits until the server did it.
    void FillRoot(const platform::PixelRect& rect, uint32_t rgb);
    // Puts a `width` x `height` picture of 0x00RRGGBB pixels on the root window with its
    // left edge at `left`, `rowsPerRequest` rows a request from the top (all at once when
    // 0), waiting until the server drew each request.
    void PutOnRoot(const std::vector<uint32_t>& pixels, int width, int height, int left = 0,
                   int rowsPerRequest = 0);
    // Gives the screen (and its one monitor) a new size. The X server keeps the size
    // only while this connection stays open.
    bool ResizeScreen(int width, int height);
    // Turns every monitor off and gives the screen a new size, as `xrandr --fb` does when
    // the screen shrinks below its monitor: no monitor stays active.
    bool ResizeScreenWithoutMonitors(int width, int height);
    // Divides the screen into these RandR monitors, as `xrandr --setmonitor` does: the
    // first takes over the screen's output, the others have none, and monitors[primary]
    // is the primary. Replaces the monitors an earlier call set; none restores the
    // screen's own. False when the server refused.
    bool SetMonitors(const std::vector<platform::PixelRect>& monitors, size_t primary = 0);
    // Maps a window over `rect` showing the X font cursor `fontCursorShape`.
    void ShowWindowWithCursor(const platform::PixelRect& rect, unsigned int fontCursorShape);
    void WarpPointer(int x, int y);
    // Where the pointer is on the screen, as the server has it now.
    std::pair<int, int> PointerPosition();
    // Where the top-left corner of the window with X id `window` is on the screen.
    std::pair<int, int> WindowOrigin(unsigned long window);
    // Gives every monitor a linear gamma ramp (Xvfb starts with all-zero ramps, which
    // look like a blanked monitor).
    void SetLinearGamma();
    // The red, green and blue gamma ramps of every active monitor, one after another.
    std::vector<uint16_t> GammaRamps();
    // Holds the X server: it serves this connection alone, as a client that grabs it
    // does, until ReleaseServer or the connection closes. Returns once the server has
    // taken the hold.
    void HoldServer();
    void ReleaseServer();
    // Closes the connection (before the test stops the server under it).
    void Disconnect();

  private:
    _XDisplay* display_ = nullptr;
};

// Another client holds the keyboard of `display`: a grab of it from this connection is
// refused as already grabbed. A grab that succeeds is let go at once.
bool KeyboardHeldByAnother(_XDisplay* display);

// True when every value is 0.
bool AllZero(const std::vector<uint16_t>& values);

}  // namespace velmor::test
