// Feeds arbitrary frames through the viewer's tile frame decoder into a composed
// picture: header and payload (stored, LZ4 or zstd as the flags say), keyframe gate,
// every tile mode, plane state and compositor. One input holds several frames for one
// session, so the zstd stream, the gate and the plane grid carry from frame to frame.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/logger.h"
#include "protocol/tile_frame_format.h"
#include "viewer/viewer_compositor.h"
#include "viewer/viewer_decode_session.h"

namespace {

constexpr int kMaxFramesPerInput = 6;
// Small pictures keep each run fast; the size limits have their own tests.
constexpr uint32_t kMaxWidth = 320;
constexpr uint32_t kMaxHeight = 200;
constexpr uint32_t kMaxRawSize = 1u << 20;

class FuzzSession : public velmor::DecodeSessionHost {
  public:
    FuzzSession() {
        compositor_.SetPresentSink([](const uint8_t*, uint32_t, uint32_t) { return true; });
    }
    velmor::ViewerCompositor* Compositor() override { return &compositor_; }
    bool HasMainWindow() override { return true; }
    void MarkPictureReady() override {}
    void SendKeyframeRequest(uint64_t) override {}
    velmor::ViewerCompositor& compositor() { return compositor_; }

  private:
    velmor::ViewerCompositor compositor_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every damaged frame logs; the lines would only slow the run down.
    static const bool quiet = [] {
        velmor::common::Logger::GetCoreLogger()->set_level(spdlog::level::off);
        return true;
    }();
    (void)quiet;
    FuzzSession session;
    velmor::ViewerDecodeSession decoder(&session);
    std::span<const uint8_t> input(data, size);
    for (int i = 0; i < kMaxFramesPerInput && input.size() >= velmor::kFrameHeaderSize; ++i) {
        uint8_t head[velmor::kFrameHeaderSize];
        std::memcpy(head, input.data(), sizeof head);
        std::memcpy(head, &velmor::kFrameMagic, 4);
        auto header = velmor::ParseFrameHeader(head);
        input = input.subspan(velmor::kFrameHeaderSize);
        header->width = 1 + header->width % kMaxWidth;
        header->height = 1 + header->height % kMaxHeight;
        header->rawSize %= kMaxRawSize;
        header->wireSize = static_cast<uint32_t>(std::min<size_t>(header->wireSize, input.size()));
        decoder.DecodeAndRenderFrame(*header, header->wireSize == 0 ? nullptr : input.data(), true);
        input = input.subspan(header->wireSize);
        if ((header->frameSequence & 1) != 0) {
            // A video picture now and then brings the compositing of both planes in.
            std::vector<uint8_t> video(size_t{header->width} * header->height * 4, 0x40);
            session.compositor().UploadVideoFrameBgra(header->width, header->height, video.data(),
                                                      header->width * 4, header->generation);
            decoder.NotePresentedVideoGeneration(static_cast<uint32_t>(header->generation));
        }
    }
    session.compositor().PresentLatestFrame();
    return 0;
}
