#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "media/call_state.h"
#include "media/vp8_decoder.h"
#include "protocol/camera_message.h"

namespace velmor::call {

// Largest pictures a sender may announce: a camera picture up to 1920 x 1080 pixels,
// a shared screen up to 3840 x 2160, neither side above 4096.
inline constexpr uint64_t kMaxCameraPicturePixels = 1920ull * 1080;
inline constexpr uint64_t kMaxSharePicturePixels = 3840ull * 2160;
inline constexpr int kMaxPictureSide = 4096;

// Turns received camera ('CAM ') and share ('SHR ') pictures into pictures of a call
// state, with one VP8 decoder per sender and kind (each sender's stream is its own
// sequence). What comes from the wire is checked before anything is allocated: the
// sender must be in the state's roster (and present, for a share picture), at most 16
// streams of a kind exist, the announced size is capped, and a new stream starts only
// from a keyframe whose own size matches the announced one.
// Lock order: call registry, then this decoder, then the call state.
class CallMediaDecoder {
  public:
    bool Decode(const CameraHeader& header, const uint8_t* data, size_t length, CallState& state);
    bool DecodeShare(const CameraHeader& header, const uint8_t* data, size_t length,
                     CallState& state);
    void Forget(uint16_t senderId);
    void ForgetShare(uint16_t senderId);
    void Clear();
    size_t StreamCount() const;

  private:
    struct Stream {
        std::optional<codec::Vp8VideoDecoder> decoder;
        uint16_t width = 0;
        uint16_t height = 0;
        std::vector<uint8_t> pixels;
    };
    enum class Kind { kCamera, kShare };

    // The sender's stream ready for a picture of the header's size, or null when the
    // picture is refused.
    Stream* StreamForLocked(Kind kind, const CameraHeader& header, const uint8_t* data,
                            size_t length);
    bool DecodeLocked(Stream& stream, const CameraHeader& header, const uint8_t* data,
                      size_t length);

    mutable std::mutex mutex_;
    std::map<uint16_t, Stream> cameraStreams_;
    std::map<uint16_t, Stream> shareStreams_;
};

}  // namespace velmor::call
