// The viewer's decode and composite of a host's tile frames, beside the host's encoding
// of the same frames, for scripted 1920x1080 workloads. The host side here is what main
// offers of it: per-tile change detection, the solid and DPCM tile codecs, and the
// frame writer's LZ4 stage. Goal: the viewer needs at most 1.5x the host's time.

#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/logger.h"
#include "codec/dpcm_codec.h"
#include "protocol/tile_frame_writer.h"
#include "viewer/viewer_compositor.h"
#include "viewer/viewer_decode_session.h"

namespace {

using velmor::FrameHeader;
using velmor::TileMode;

// 1920 / 32 gives 60 tile columns, but 1080 / 32 is 33.75, so the last tile row is 1080 - 1056 =
// 24 rows high; EncodeDelta clips it with std::min.
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kTile = 32;
constexpr int kFrames = 12;

using Picture = std::vector<uint8_t>;

// Pixels are 4 bytes each, in rows of kWidth * 4 bytes with no padding; nothing checks that (x, y)
// lies inside the picture.
uint8_t* At(Picture& picture, uint32_t x, uint32_t y) {
    return picture.data() + (size_t{y} * kWidth + x) * 4;
}

// Text-like content: a few colours in strokes, which the DPCM codec packs well.
void PaintText(Picture& picture, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t seed) {
    // A fixed seed makes every run paint the same pixels, so the host and viewer timings cover the
    // same content.
    std::mt19937 random(seed);
    for (uint32_t y = y0; y < y0 + h; ++y) {
        for (uint32_t x = x0; x < x0 + w; x += 4) {
            // Each random draw colours a run of four pixels: dark with one chance in five, light
            // otherwise. The inner bound ends a run at the region's right edge when w is not a
            // multiple of 4.
            const uint8_t ink = (random() % 5 == 0) ? 20 : 240;
            for (uint32_t i = 0; i < 4 && x + i < x0 + w; ++i) {
                uint8_t* p = At(picture, x + i, y);
                p[0] = p[1] = p[2] = ink;
                p[3] = 255;
            }
        }
    }
}

// Gives every pixel a gradient of x, y and the seed plus up to 15 of random offset per channel, so
// neighbouring pixels rarely match.
void PaintNoise(Picture& picture, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 random(seed);
    for (uint32_t y = y0; y < y0 + h; ++y) {
        for (uint32_t x = x0; x < x0 + w; ++x) {
            uint8_t* p = At(picture, x, y);
            const uint32_t v = random();
            p[0] = uint8_t(x + (v & 15));
            p[1] = uint8_t(y + ((v >> 4) & 15));
            p[2] = uint8_t(seed * 3 + ((v >> 8) & 15));
            p[3] = 255;
        }
    }
}

// The pictures of one workload: the desktop, then kFrames changes of it.
std::vector<Picture> Script(int workload) {
    std::vector<Picture> pictures;
    // desktop is changed in place and copied after each change, so every picture holds all the
    // earlier changes; pictures ends with kFrames + 1 = 13 entries.
    Picture desktop(size_t{kWidth} * kHeight * 4, 0);
    PaintText(desktop, 0, 0, kWidth, kHeight, 1);
    pictures.push_back(desktop);
    for (int f = 1; f <= kFrames; ++f) {
        switch (workload) {
            case 0:  // typing: one line of text grows
                // Frame 1 paints x 124 to 147 and y 400 to 419, which straddles two tile columns
                // and two tile rows, so up to four tiles change per frame.
                PaintText(desktop, 100 + uint32_t(f) * 24, 400, 24, 20, uint32_t(f));
                break;
            case 1:  // scrolling a document: a third of the screen redrawn
                // The region covers x 200 to 1399 and y 200 to 559, which touches 38 x 12 = 456
                // tiles, and each frame repaints it with a new seed.
                PaintText(desktop, 200, 200, 1200, 360, uint32_t(f) * 7);
                break;
            default:  // a video playing in a 640x360 window
                // The window covers tile columns 20 to 39 and tile rows 11 to 22, so up to 240
                // tiles change per frame.
                PaintNoise(desktop, 640, 360, 640, 360, uint32_t(f));
                break;
        }
        pictures.push_back(desktop);
    }
    return pictures;
}

// Compares every pixel of the block with its top-left pixel as 4 bytes, and returns at the first
// pixel that differs.
bool Uniform(const Picture& picture, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const uint8_t* first = picture.data() + (size_t{y} * kWidth + x) * 4;
    for (uint32_t r = 0; r < h; ++r) {
        const uint8_t* row = first + size_t{r} * kWidth * 4;
        for (uint32_t c = 0; c < w; ++c) {
            if (std::memcmp(row + c * 4, first, 4) != 0) {
                return false;
            }
        }
    }
    return true;
}

// The host's encoding of `next` against `previous`: changed tiles as solid, DPCM or raw
// records, then the frame writer.
void EncodeDelta(const Picture& previous, const Picture& next, uint64_t sequence,
                 std::vector<uint8_t>& records, FrameHeader& header, std::vector<uint8_t>& wire) {
    // records is reused across calls, so it is emptied to keep the previous frame's records out.
    records.clear();
    // The 8192-byte DPCM output buffer is allocated once and shared by every call; a whole 32x32
    // tile is 4096 bytes of pixels.
    static std::vector<uint8_t> coded(8192);
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < kHeight; y += kTile) {
        const uint32_t h = std::min(kTile, kHeight - y);
        for (uint32_t x = 0; x < kWidth; x += kTile) {
            const uint32_t w = std::min(kTile, kWidth - x);
            bool changed = false;
            // The comparison stops at the first row that differs; a tile with no differing row
            // produces no record.
            for (uint32_t r = 0; r < h && !changed; ++r) {
                const size_t offset = (size_t{y + r} * kWidth + x) * 4;
                changed = std::memcmp(previous.data() + offset, next.data() + offset, w * 4) != 0;
            }
            if (!changed) {
                continue;
            }
            const uint8_t* origin = next.data() + (size_t{y} * kWidth + x) * 4;
            // The header starts in Solid mode; the DPCM and raw paths copy it and change only the
            // mode.
            const velmor::TileRecordHeader head{
                uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h), TileMode::Solid, 0, 0};
            if (Uniform(next, x, y, w, h)) {
                // A uniform tile is sent as its single 4-byte pixel.
                velmor::AppendTileRecord(records, head, {origin, 4});
                continue;
            }
            const size_t n = velmor::codec::DpcmCodec::EncodeTile(
                origin, int(w), int(h), int(kWidth * 4), 0, coded.data(), coded.size());
            // Only a non-zero length from the DPCM codec is used; otherwise the tile falls through
            // to a raw record.
            if (n > 0) {
                auto dpcm = head;
                dpcm.mode = TileMode::Dpcm;
                velmor::AppendTileRecord(records, dpcm, {coded.data(), n});
                continue;
            }
            // The raw payload is the tile's rows packed one after another, w * 4 bytes each,
            // without the picture's stride.
            raw.clear();
            for (uint32_t r = 0; r < h; ++r) {
                raw.insert(raw.end(), origin + size_t{r} * kWidth * 4,
                           origin + size_t{r} * kWidth * 4 + w * 4);
            }
            auto rawHead = head;
            rawHead.mode = TileMode::Raw;
            velmor::AppendTileRecord(records, rawHead, raw);
        }
    }
    // The header is reset on every call so fields from the previous frame do not carry over; a
    // delta's generation equals its sequence.
    header = FrameHeader{};
    header.width = kWidth;
    header.height = kHeight;
    header.frameSequence = sequence;
    header.generation = sequence;
    header.recordCount = 1;  // the writer counts the records
    (void)velmor::FinishTileFrame(header, records, wire);
}

// One frame's header together with its wire bytes, in the form DecodeAndRenderFrame takes them.
struct EncodedFrame {
    FrameHeader header;
    std::vector<uint8_t> wire;
};

// Frame 0 is a keyframe holding the whole first picture, with sequence and generation 1. Picture i
// becomes a delta against picture i - 1 with sequence i + 1, so sequences run from 1 to 13.
std::vector<EncodedFrame> EncodeScript(const std::vector<Picture>& pictures) {
    std::vector<EncodedFrame> frames(pictures.size());
    frames[0].header.width = kWidth;
    frames[0].header.height = kHeight;
    frames[0].header.keyframe = 1;
    frames[0].header.frameSequence = frames[0].header.generation = 1;
    (void)velmor::FinishTileFrame(frames[0].header, pictures[0], frames[0].wire);
    std::vector<uint8_t> records;
    for (size_t i = 1; i < pictures.size(); ++i) {
        EncodeDelta(pictures[i - 1], pictures[i], i + 1, records, frames[i].header, frames[i].wire);
    }
    return frames;
}

// Gives the decode session a compositor whose present sink only hands the pixel pointer to
// DoNotOptimize and reports success. The other hooks do nothing, so the timing covers decoding and
// compositing.
class BenchSession : public velmor::DecodeSessionHost {
  public:
    BenchSession() {
        compositor.SetPresentSink([](const uint8_t* pixels, uint32_t, uint32_t) {
            benchmark::DoNotOptimize(pixels);
            return true;
        });
    }
    velmor::ViewerCompositor* Compositor() override { return &compositor; }
    bool HasMainWindow() override { return true; }
    void MarkPictureReady() override {}
    void SendKeyframeRequest(uint64_t) override {}
    velmor::ViewerCompositor compositor;
};

// Indexed by the benchmark argument 0 to 2, in the order of Script's workload cases.
const char* const kWorkloads[] = {"typing", "scrolling", "video window"};

// Each iteration encodes the workload's 12 deltas. The pictures are scripted before the loop, so
// the painting is not timed.
void BM_HostEncode(benchmark::State& state) {
    const std::vector<Picture> pictures = Script(int(state.range(0)));
    std::vector<uint8_t> records, wire;
    FrameHeader header;
    for (auto _ : state) {
        for (size_t i = 1; i < pictures.size(); ++i) {
            // Numbering picture i as sequence i + 1 matches EncodeScript's numbering.
            EncodeDelta(pictures[i - 1], pictures[i], i + 1, records, header, wire);
            benchmark::DoNotOptimize(wire.data());
        }
    }
    state.SetLabel(kWorkloads[state.range(0)]);
    state.counters["frames"] = kFrames;
}

void BM_ViewerDecodeComposite(benchmark::State& state) {
    // Only warnings and above are logged, which keeps per-frame logging below that level out of
    // the timing.
    velmor::common::Logger::GetCoreLogger()->set_level(spdlog::level::warn);
    // The frames are encoded once before the timed loop, so the loop measures decoding only.
    const std::vector<EncodedFrame> frames = EncodeScript(Script(int(state.range(0))));
    BenchSession session;
    velmor::ViewerDecodeSession decoder(&session);
    // The keyframe is decoded once outside the timed loop; the iterations decode delta frames
    // only.
    decoder.DecodeAndRenderFrame(frames[0].header, frames[0].wire.data(), true);
    // Each replay carries newer generations, as a live stream would; replayed older ones
    // would be refused as stale.
    uint64_t generation = 1;
    for (auto _ : state) {
        for (size_t i = 1; i < frames.size(); ++i) {
            FrameHeader header = frames[i].header;
            header.generation = ++generation;
            decoder.DecodeAndRenderFrame(header, frames[i].wire.data(), true);
        }
        // Presenting once per pass means the composite cost is counted once per 12 decoded frames.
        session.compositor.PresentLatestFrame();
    }
    state.SetLabel(kWorkloads[state.range(0)]);
    state.counters["frames"] = kFrames;
}

// DenseRange(0, 2) registers each benchmark for workloads 0, 1 and 2.
BENCHMARK(BM_HostEncode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerDecodeComposite)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
