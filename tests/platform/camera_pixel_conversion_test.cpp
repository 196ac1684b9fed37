/*
 * Checks ConvertCameraPicture against buffers built the way a camera would deliver them. A BGRA
 * gradient is turned into packed YUYV through libswscale and into a full-range JPEG through the
 * libavcodec MJPEG encoder. The first test converts each buffer back and compares it with the
 * source by PSNR and by its alpha bytes. The second feeds short, mis-sized, corrupt, null and
 * zero-width input and expects each to be refused. The helpers return an empty buffer when libav
 * fails, and the tests assert on that before converting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/linux/camera_pixel_conversion.h"

namespace velmor::platform {
namespace {

// Both sides are even, which YUYV's two-pixel pairs and the 4:2:0 chroma of the JPEG rely on;
// halving them gives the 32x24 size of the mis-sized MJPEG case.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Builds a smooth BGRA gradient: blue rises with x from 0 to 255, green rises with y, red falls
// with x, and alpha is opaque. At x = 63 the blue byte is 63*255/63 = 255 and red is 0. Smooth
// ramps keep the loss from chroma subsampling small.
std::vector<uint8_t> SourcePicture() {
    std::vector<uint8_t> pixels(kWidth * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &pixels[(y * kWidth + x) * 4];
            p[0] = static_cast<uint8_t>(x * 255 / (kWidth - 1));
            p[1] = static_cast<uint8_t>(y * 255 / (kHeight - 1));
            p[2] = static_cast<uint8_t>(255 - x * 255 / (kWidth - 1));
            p[3] = 0xFF;
        }
    }
    return pixels;
}

// Computes the PSNR over the colour bytes only, skipping every fourth (alpha) byte; both vectors
// must be BGRA of the same size. The mean squared error divides by pixels times three, here
// 64*48*3 = 9216 samples. Identical pictures would put a zero under the log, so they score a fixed
// 99.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double squared = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c) {
            const double d = double(a[i + c]) - b[i + c];
            squared += d * d;
        }
    }
    const double mse = squared / (a.size() / 4 * 3);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The source picture in another pixel format, converted by libswscale.
AVFrame* ScaledFrame(const std::vector<uint8_t>& bgra, AVPixelFormat format) {
    // Returns null when the frame's buffer cannot be allocated.
    AVFrame* frame = av_frame_alloc();
    frame->format = format;
    frame->width = kWidth;
    frame->height = kHeight;
    if (av_frame_get_buffer(frame, 0) != 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    // Full horizontal chroma interpolation and accurate rounding keep this reference conversion
    // close, so the PSNR mostly measures the converter and the codec.
    SwsContext* scaler = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, format,
                                        SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                        nullptr, nullptr, nullptr);
    // BGRA is a single packed plane, so only the first pointer and stride are given; the stride is
    // 64*4 = 256 bytes.
    const uint8_t* source[] = {bgra.data()};
    const int sourceStride[] = {kWidth * 4};
    sws_scale(scaler, source, sourceStride, 0, kHeight, frame->data, frame->linesize);
    sws_freeContext(scaler);
    return frame;
}

// A camera's YUYV buffer: rows packed, two bytes a pixel.
std::vector<uint8_t> YuyvBuffer(const std::vector<uint8_t>& bgra) {
    AVFrame* frame = ScaledFrame(bgra, AV_PIX_FMT_YUYV422);
    std::vector<uint8_t> buffer;
    // libswscale may pad rows (linesize can exceed width*2), so each row is copied without its
    // padding to match a camera's tightly packed 64*2 = 128-byte rows. A null frame leaves the
    // buffer empty.
    for (int y = 0; frame && y < kHeight; ++y) {
        const uint8_t* row = frame->data[0] + y * frame->linesize[0];
        buffer.insert(buffer.end(), row, row + kWidth * 2);
    }
    av_frame_free(&frame);
    return buffer;
}

// A camera's MJPEG buffer: one full-range JPEG picture.
std::vector<uint8_t> MjpegBuffer(const std::vector<uint8_t>& bgra, int width = kWidth,
                                 int height = kHeight) {
    // Encodes with a fixed quantiser: AV_CODEC_FLAG_QSCALE with global_quality of two QP steps,
    // and the frame's quality is set to the same value.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = width;
    context->height = height;
    // YUVJ420P is the full-range 4:2:0 form, so the JPEG carries full-range samples as the comment
    // above says.
    context->pix_fmt = AV_PIX_FMT_YUVJ420P;
    context->time_base = {1, 30};
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = FF_QP2LAMBDA * 2;
    std::vector<uint8_t> jpeg;
    if (avcodec_open2(context, codec, nullptr) == 0) {
        AVFrame* frame = ScaledFrame(bgra, AV_PIX_FMT_YUVJ420P);
        frame->quality = context->global_quality;
        AVPacket* packet = av_packet_alloc();
        if (avcodec_send_frame(context, frame) == 0 &&
            avcodec_receive_packet(context, packet) == 0) {
            jpeg.assign(packet->data, packet->data + packet->size);
        }
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
    avcodec_free_context(&context);
    return jpeg;
}

TEST(CameraPixelConversionTest, CapturedBuffersComeBackAsTheSourcePicture) {
    const auto source = SourcePicture();
    const struct {
        const char* name;
        CameraPixelFormat format;
        std::vector<uint8_t> buffer;
    } cases[] = {
        {"YUYV", CameraPixelFormat::kYuyv, YuyvBuffer(source)},
        {"MJPEG", CameraPixelFormat::kMjpeg, MjpegBuffer(source)},
    };
    for (const auto& c : cases) {
        // An empty buffer means libav could not build it, so the case stops instead of converting
        // nothing.
        ASSERT_FALSE(c.buffer.empty()) << c.name;
        std::vector<uint8_t> bgra;
        ASSERT_TRUE(
            ConvertCameraPicture(c.format, c.buffer.data(), c.buffer.size(), kWidth, kHeight, bgra))
            << c.name;
        ASSERT_EQ(bgra.size(), source.size()) << c.name;
        // A range mix-up (studio range read as full or the reverse) or swapped
        // channels lands far below this.
        EXPECT_GT(Psnr(source, bgra), 32.0) << c.name;
        // Every alpha byte, from index 3 in steps of 4, must come back opaque.
        for (size_t i = 3; i < bgra.size(); i += 4) {
            ASSERT_EQ(bgra[i], 0xFF) << c.name;
        }
    }
}

// Each case breaks one expectation: a YUYV length against width*height*2 (6144 bytes given where
// 64x49 needs 6272), a decoded JPEG size against the size asked for, data that is not JPEG, a JPEG
// cut to 20 bytes, a null pointer with a nonzero length, and a zero width.
TEST(CameraPixelConversionTest, RefusesShortCorruptOrMisSizedBuffers) {
    const auto source = SourcePicture();
    const auto yuyv = YuyvBuffer(source);
    const auto jpeg = MjpegBuffer(source);
    ASSERT_FALSE(jpeg.empty());
    // Six hundred identical bytes, none of them the 0xFF that starts a JPEG marker.
    const std::vector<uint8_t> noise(600, 0x37);
    const struct {
        const char* name;
        CameraPixelFormat format;
        const uint8_t* data;
        size_t length;
        int width, height;
    } cases[] = {
        {"YUYV one byte short", CameraPixelFormat::kYuyv, yuyv.data(), yuyv.size() - 1, kWidth,
         kHeight},
        {"YUYV of a larger picture", CameraPixelFormat::kYuyv, yuyv.data(), yuyv.size(), kWidth,
         kHeight + 1},
        {"MJPEG of another size", CameraPixelFormat::kMjpeg, jpeg.data(), jpeg.size(), kWidth / 2,
         kHeight / 2},
        {"MJPEG that is noise", CameraPixelFormat::kMjpeg, noise.data(), noise.size(), kWidth,
         kHeight},
        {"MJPEG cut to its head", CameraPixelFormat::kMjpeg, jpeg.data(), 20, kWidth, kHeight},
        {"no buffer", CameraPixelFormat::kYuyv, nullptr, 100, kWidth, kHeight},
        {"zero width", CameraPixelFormat::kYuyv, yuyv.data(), yuyv.size(), 0, kHeight},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bgra;
        EXPECT_FALSE(ConvertCameraPicture(c.format, c.data, c.length, c.width, c.height, bgra))
            << c.name;
    }
}

}  // namespace
}  // namespace velmor::platform
