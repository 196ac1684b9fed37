#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/audio/audio_engine.h"

// A peer's Opus packets reach the decoder as they came: any bytes, in packets of any
// length, decode or fail cleanly, and a decoded frame never claims more samples than
// it holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmor::audio;
    static AudioEngine stereo = [] {
        AudioEngine engine;
        (void)engine.Initialize(AudioConfig{48000, 2, 64000, 20, false, ""});
        return engine;
    }();
    size_t at = 0;
    while (at < size) {
        // The first byte of each packet says how many bytes follow.
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        CompressedAudioPacket packet{1, 0, {data + at + 1, data + at + 1 + length}};
        at += 1 + length;
        auto frame = packet.payload.empty() ? stereo.DecodeLost() : stereo.DecodePacket(packet);
        if (frame && frame->pcm.size() != size_t{frame->samplesPerChannel} * frame->channels)
            std::abort();
    }
    return 0;
}
