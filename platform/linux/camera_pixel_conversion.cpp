/*
 * Converts one camera buffer to BGRA with libyuv: YUYV directly, MJPEG by decoding into temporary
 * I420 planes and converting those with the full-range JPEG matrix.
 */
#include "platform/linux/camera_pixel_conversion.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>

namespace velmor::platform {

namespace {

bool ConvertYuyv(const uint8_t* data, size_t length, int width, int height, uint8_t* bgra) {
    // YUYV packs two pixels in four bytes, so 640x480 needs 614400 bytes; 64-bit arithmetic keeps
    // the product from overflowing.
    if (length < static_cast<uint64_t>(width) * 2 * static_cast<uint64_t>(height)) {
        return false;
    }
    return libyuv::YUY2ToARGB(data, width * 2, bgra, width * 4, width, height) == 0;
}

bool ConvertMjpeg(const uint8_t* data, size_t length, int width, int height, uint8_t* bgra) {
    int jpegWidth = 0;
    int jpegHeight = 0;
    // The JPEG's own size must match, because the planes and the output are sized from width and
    // height.
    if (libyuv::MJPGSize(data, length, &jpegWidth, &jpegHeight) != 0 || jpegWidth != width ||
        jpegHeight != height) {
        return false;
    }
    // Chroma planes are half size rounded up: a 641x481 picture has 321x241 U and V planes.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    const size_t lumaBytes = static_cast<size_t>(width) * height;
    const size_t chromaBytes = static_cast<size_t>(chromaWidth) * chromaHeight;
    std::vector<uint8_t> planes(lumaBytes + 2 * chromaBytes);
    uint8_t* y = planes.data();
    uint8_t* u = y + lumaBytes;
    uint8_t* v = u + chromaBytes;
    if (libyuv::MJPGToI420(data, length, y, width, u, chromaWidth, v, chromaWidth, width, height,
                           width, height) != 0) {
        return false;
    }
    return libyuv::J420ToARGB(y, width, u, chromaWidth, v, chromaWidth, bgra, width * 4, width,
                              height) == 0;
}

}  // namespace

bool ConvertCameraPicture(CameraPixelFormat format, const uint8_t* data, size_t length, int width,
                          int height, std::vector<uint8_t>& bgra) {
    if (!data || length == 0 || width <= 0 || height <= 0) {
        return false;
    }
    bgra.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    // Any format other than kYuyv is decoded as MJPEG.
    return format == CameraPixelFormat::kYuyv
               ? ConvertYuyv(data, length, width, height, bgra.data())
               : ConvertMjpeg(data, length, width, height, bgra.data());
}

}  // namespace velmor::platform
