#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::audio {

// Format and encoder settings of one audio stream.
struct AudioConfig {
    // Opus accepts 8000, 12000, 16000, 24000 and 48000.
    uint32_t sampleRate = 48000;
    // 1 or 2, interleaved.
    uint16_t channels = 2;
    uint32_t bitrate = 64000;
    // 5, 10, 20, 40 or 60.
    uint32_t frameDurationMs = 20;
    // True: what the computer plays; false: a microphone.
    bool captureSystemAudio = true;
    // The microphone to record, by its id in the device list; empty for the default
    // input. System audio does not use it.
    std::string deviceName;

    uint32_t SamplesPerFrame() const { return frameDurationMs * sampleRate / 1000; }
};

// One block of interleaved signed 16-bit PCM in host order.
struct AudioFrame {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint32_t samplesPerChannel = 0;
    std::vector<int16_t> pcm;
    // Microseconds, carried through unchanged.
    uint64_t captureTimeUs = 0;
};

// One Opus packet.
struct CompressedAudioPacket {
    // Per engine: 1 for the first packet after Initialize.
    uint32_t sequence = 0;
    // The capture time of the frame it was encoded from.
    uint64_t timestampUs = 0;
    std::vector<uint8_t> payload;
};

// What an open capture or playback device runs at.
struct AudioDeviceFormat {
    uint32_t sampleRate = 48000;
    uint16_t channels = 2;
    uint16_t bitsPerSample = 16;
    std::string deviceName;
};

// The only format the system sends and plays: 48 kHz, mono or stereo, 20 ms packets.
inline constexpr uint32_t kWireSampleRate = 48000;
inline constexpr uint8_t kWireFrameDurationMs = 20;
inline bool IsWireAudioFormat(uint32_t sampleRate, uint8_t channels, uint8_t frameDurationMs) {
    return sampleRate == kWireSampleRate && (channels == 1 || channels == 2) &&
           frameDurationMs == kWireFrameDurationMs;
}

}  // namespace velmor::audio
