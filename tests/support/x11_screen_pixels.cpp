/*
 * Copies the top-left pixels of the root window of a named or default X display into packed 32-bit
 * pixels with opaque alpha, opening and closing a connection on each call.
 */
#include "tests/support/x11_screen_pixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace velmor::test {

namespace {

std::vector<uint8_t> ReadPixelsOf(const char* displayName, int width, int height) {
    std::vector<uint8_t> pixels;
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr) {
        return pixels;
    }
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
    // Only 32-bit images are copied; any other depth, or a failed read, leaves the result empty.
    if (image != nullptr && image->bits_per_pixel == 32) {
        const size_t rowBytes = static_cast<size_t>(width) * 4;
        pixels.resize(rowBytes * height);
        for (int y = 0; y < height; ++y) {
            // Rows are copied one at a time because the image's bytes_per_line can exceed width
            // times four.
            std::memcpy(pixels.data() + rowBytes * y,
                        image->data + size_t(y) * image->bytes_per_line, rowBytes);
        }
        // The fourth byte of each pixel is set to 255, so every pixel reads as opaque whatever the
        // server left there.
        for (size_t i = 3; i < pixels.size(); i += 4) {
            pixels[i] = 255;
        }
    }
    if (image != nullptr) {
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return pixels;
}

}  // namespace

std::vector<uint8_t> ReadScreenPixels(int width, int height) {
    return ReadPixelsOf(nullptr, width, height);
}

std::vector<uint8_t> ReadScreenPixels(const std::string& display, int width, int height) {
    return ReadPixelsOf(display.c_str(), width, height);
}

}  // namespace velmor::test
