/*
 * Records through a DecodeSessionHost what the decoder presents and asks for, models pictures as
 * packed BGRA bytes, and builds wire frames by passing headers and raw bytes through
 * CountTileRecords and FinishTileFrame. A test makes a RecordingSession and builds frames with
 * TileFrame, WholeKeyframe or Finish. It feeds them into a ViewerDecodeSession with Feed, then
 * compares presented with a Picture it has updated alongside, using DifferingBytes to measure any
 * gap.
 */
#pragma once

// A viewer session as far as the picture needs one, and the frames a host would send.

#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/tile_frame_writer.h"
#include "viewer/viewer_compositor.h"
#include "viewer/viewer_decode_session.h"

namespace velmor::test {

// Gives the decoder a working compositor and exposes each present, keyframe request and ready mark
// as public fields.
class RecordingSession : public DecodeSessionHost {
  public:
    RecordingSession() {
        compositor.Initialize(1280, 720);
        // Each present copies width×height×4 bytes, so presented always has the latest picture's
        // size; returning true reports the present as done.
        compositor.SetPresentSink([this](const uint8_t* pixels, uint32_t width, uint32_t height) {
            presented.assign(pixels, pixels + size_t{width} * height * 4);
            presentedWidth = width;
            presentedHeight = height;
            ++presentCount;
            return true;
        });
    }

    ViewerCompositor* Compositor() override { return &compositor; }
    bool HasMainWindow() override { return true; }
    void MarkPictureReady() override { pictureReady = true; }
    void SendKeyframeRequest(uint64_t intactThrough) override {
        ++keyframeRequests;
        lastIntactThrough = intactThrough;
    }

    ViewerCompositor compositor;
    std::vector<uint8_t> presented;
    uint32_t presentedWidth = 0;
    uint32_t presentedHeight = 0;
    int presentCount = 0;
    int keyframeRequests = 0;
    // intactThrough from the most recent request.
    uint64_t lastIntactThrough = 0;
    bool pictureReady = false;
};

// A BGRA picture with rows packed.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;

    Picture() = default;
    Picture(uint32_t w, uint32_t h) : width(w), height(h), pixels(size_t{w} * h * 4, 0) {}
    // Offset is (y×width+x)×4, computed in size_t; callers keep x and y inside the picture.
    uint8_t* At(uint32_t x, uint32_t y) { return pixels.data() + (size_t{y} * width + x) * 4; }
    const uint8_t* At(uint32_t x, uint32_t y) const {
        return pixels.data() + (size_t{y} * width + x) * 4;
    }
    // The w x h rectangle at (x, y), rows packed.
    std::vector<uint8_t> Crop(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const {
        std::vector<uint8_t> out;
        for (uint32_t r = 0; r < h; ++r) {
            out.insert(out.end(), At(x, y + r), At(x, y + r) + size_t{w} * 4);
        }
        return out;
    }
    // Copies h rows of w pixels from a packed buffer; the rectangle must lie inside the picture.
    void Paste(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint8_t* rows) {
        for (uint32_t r = 0; r < h; ++r) {
            std::memcpy(At(x, y + r), rows + size_t{r} * w * 4, size_t{w} * 4);
        }
    }
};

// The same seed gives the same picture; alpha is 255 and the other channels are random.
inline Picture NoisePicture(uint32_t width, uint32_t height, uint32_t seed) {
    Picture picture(width, height);
    std::mt19937 generator(seed);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        picture.pixels[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(generator());
    }
    return picture;
}

// A frame as the receive loop hands it over: header and wire payload.
struct WireFrame {
    FrameHeader header;
    std::vector<uint8_t> wire;
};

// Finishes the frame as the host's writer does (LZ4 or stored).
inline WireFrame Finish(FrameHeader header, std::span<const uint8_t> raw) {
    WireFrame frame{header, {}};
    // FinishTileFrame fills the wire bytes and sets the header's sizes. On failure the test
    // records the writer's message and returns the frame as left.
    const auto finished = FinishTileFrame(frame.header, raw, frame.wire);
    EXPECT_TRUE(finished) << (finished ? "" : finished.error().message);
    return frame;
}

// A frame of tile records, counted as the host counts them.
inline WireFrame TileFrame(FrameHeader header, std::span<const uint8_t> records) {
    // A record stream that cannot be counted gets 0 records and a test failure.
    const auto count = CountTileRecords(records);
    EXPECT_TRUE(count);
    header.recordCount = count ? *count : 0;
    return Finish(header, records);
}

inline FrameHeader HeaderFor(uint32_t width, uint32_t height, uint64_t sequence,
                             uint64_t generation, bool keyframe) {
    FrameHeader header;
    header.width = width;
    header.height = height;
    header.frameSequence = sequence;
    header.generation = generation;
    // Stored as 1 or 0.
    header.keyframe = keyframe ? 1 : 0;
    return header;
}

inline WireFrame WholeKeyframe(const Picture& picture, uint64_t sequence, uint64_t generation) {
    return Finish(HeaderFor(picture.width, picture.height, sequence, generation, true),
                  picture.pixels);
}

inline void Feed(ViewerDecodeSession& decoder, const WireFrame& frame) {
    // An empty wire passes null data, as a frame without pixels does.
    decoder.DecodeAndRenderFrame(frame.header, frame.wire.empty() ? nullptr : frame.wire.data(),
                                 true);
}

// Counts differing bytes, so a failure says how far off the picture is.
inline size_t DifferingBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    if (a.size() != b.size()) {
        // A size mismatch counts as the larger size, so it can never read 0.
        return std::max(a.size(), b.size());
    }
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        differing += a[i] != b[i] ? 1 : 0;
    }
    return differing;
}

}  // namespace velmor::test
