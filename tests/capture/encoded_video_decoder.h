#pragma once

// Decodes our encoder's access units with libavcodec's own decoders, so the tests judge
// the stream the way a viewer will see it.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <libyuv/convert_argb.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace velmor::test {

struct DecodedPicture {
    int width = 0;
    int height = 0;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    std::vector<uint8_t> bgra;  // width x 4 bytes per row
};

class EncodedVideoDecoder {
  public:
    explicit EncodedVideoDecoder(bool hevc) {
        const AVCodec* codec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        context_ = avcodec_alloc_context3(codec);
        context_->thread_count = 1;
        opened_ = avcodec_open2(context_, codec, nullptr) == 0;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~EncodedVideoDecoder() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }
    EncodedVideoDecoder(const EncodedVideoDecoder&) = delete;
    EncodedVideoDecoder& operator=(const EncodedVideoDecoder&) = delete;

    bool Opened() const { return opened_; }

    // One access unit in, the picture it decodes to (the decoders run without delay
    // for streams without reordering).
    std::optional<DecodedPicture> Decode(const std::vector<uint8_t>& accessUnit) {
        // Decoders read a little past the end, so the bytes go into a padded packet.
        av_packet_unref(packet_);
        if (av_new_packet(packet_, static_cast<int>(accessUnit.size())) < 0) {
            return std::nullopt;
        }
        std::memcpy(packet_->data, accessUnit.data(), accessUnit.size());
        if (avcodec_send_packet(context_, packet_) < 0) {
            return std::nullopt;
        }
        if (avcodec_receive_frame(context_, frame_) < 0) {
            return std::nullopt;
        }
        DecodedPicture picture;
        picture.width = frame_->width;
        picture.height = frame_->height;
        picture.range = frame_->color_range;
        picture.bgra.resize(static_cast<size_t>(picture.width) * picture.height * 4);
        libyuv::J420ToARGB(frame_->data[0], frame_->linesize[0], frame_->data[1],
                           frame_->linesize[1], frame_->data[2], frame_->linesize[2],
                           picture.bgra.data(), picture.width * 4, picture.width, picture.height);
        av_frame_unref(frame_);
        return picture;
    }

  private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool opened_ = false;
};

// PSNR over the colour channels of the source's width x height, read from a decoded
// picture that may be padded to a larger size.
inline double PsnrBgr(const std::vector<uint8_t>& source, int width, int height,
                      const DecodedPicture& decoded) {
    double squaredError = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* a = source.data() + static_cast<size_t>(y) * width * 4;
        const uint8_t* b = decoded.bgra.data() + static_cast<size_t>(y) * decoded.width * 4;
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const double d = double(a[x * 4 + c]) - double(b[x * 4 + c]);
                squaredError += d * d;
            }
        }
    }
    const double mse = squaredError / (double(width) * height * 3);
    return mse == 0 ? 100.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace velmor::test
