/*
 * Decodes received camera and share pictures into RGBA buffers and hands them to a call state,
 * keeping one stream per sender in two maps guarded by one mutex. Decode and DecodeShare check the
 * input and the sender's standing in the state. StreamForLocked then finds or builds the sender's
 * stream, and DecodeLocked writes the picture into that stream's pixel buffer, which is passed to
 * the state. A stream is rebuilt when the announced size changes, and is dropped by Forget,
 * ForgetShare or Clear. The state is called while this decoder's mutex is held, which is why the
 * lock order puts the decoder before the state.
 */
#include "media/call_media_decoder.h"

#include <atomic>

#include "base/logger.h"
#include "media/vp8_stream_info.h"

namespace velmor::call {

namespace {

// A camera picture is small enough for one thread to decode in a few milliseconds;
// the decoder's row threads wait for each other by spinning, which on a machine with
// few free cores burns a core's time while the thread they wait for cannot run.
constexpr int kCameraDecoderThreads = 1;
constexpr int kShareDecoderThreads = 4;

// Each side is capped before the product is taken, and the product is computed in 64 bits so that
// two large sides cannot overflow. For example, 1920 x 1080 = 2,073,600 passes the camera cap,
// while 1920 x 1081 fails it.
bool AnnouncedSizeAllowed(const CameraHeader& header, uint64_t maxPixels) {
    return header.width <= kMaxPictureSide && header.height <= kMaxPictureSide &&
           static_cast<uint64_t>(header.width) * header.height <= maxPixels;
}

}  // namespace

CallMediaDecoder::Stream* CallMediaDecoder::StreamForLocked(Kind kind, const CameraHeader& header,
                                                            const uint8_t* data, size_t length) {
    const bool camera = kind == Kind::kCamera;
    if (!AnnouncedSizeAllowed(header, camera ? kMaxCameraPicturePixels : kMaxSharePicturePixels)) {
        return nullptr;
    }
    auto& streams = camera ? cameraStreams_ : shareStreams_;
    // An existing stream is reused only if it holds a decoder and has the announced size. A size
    // change falls through, so the stream is rebuilt from a keyframe.
    const auto existing = streams.find(header.senderId);
    if (existing != streams.end() && existing->second.decoder &&
        existing->second.width == header.width && existing->second.height == header.height) {
        return &existing->second;
    }
    // Only a sender without a stream counts against the cap; an existing sender whose size changed
    // replaces its own stream.
    if (existing == streams.end() && streams.size() >= kMaxCallParticipants) {
        return nullptr;
    }
    // A decoder starts from a keyframe; one that declares another size than the header
    // would make the buffer sized below wrong.
    const auto declared = codec::PeekVp8KeyframeSize(data, length);
    if (!declared || declared->width != header.width || declared->height != header.height) {
        return nullptr;
    }
    // operator[] returns the sender's entry, inserting one if it is missing. emplace then replaces
    // any older decoder, so the old decoding state is dropped.
    Stream& stream = streams[header.senderId];
    stream.decoder.emplace();
    if (!stream.decoder->Initialize(header.width, header.height,
                                    camera ? kCameraDecoderThreads : kShareDecoderThreads)) {
        common::Logger::GetCoreLogger()->error(
            fmt::runtime(camera
                             ? "[CALL] VP8 decoder init failed for participant {} ({}x{})."
                             : "[CALL] VP8 share decoder init failed for participant {} ({}x{})."),
            header.senderId, header.width, header.height);
        // A failed start leaves no entry behind, so the sender's next keyframe tries again.
        streams.erase(header.senderId);
        return nullptr;
    }
    stream.width = header.width;
    stream.height = header.height;
    // The buffer holds four bytes per pixel, zeroed; 1280 x 720 gives 3,686,400 bytes.
    stream.pixels.assign(static_cast<uint64_t>(header.width) * header.height * 4, 0);
    return &stream;
}

bool CallMediaDecoder::DecodeLocked(Stream& stream, const CameraHeader& header, const uint8_t* data,
                                    size_t length) {
    // Rows of width*4 bytes are written into a buffer that StreamForLocked sized for exactly this
    // width and height.
    return stream.decoder
        ->DecodeToRgba(data, length, stream.pixels.data(), header.width * 4, header.width,
                       header.height)
        .has_value();
}

bool CallMediaDecoder::Decode(const CameraHeader& header, const uint8_t* data, size_t length,
                              CallState& state) {
    // Empty input or a zero side is refused before the lock is taken.
    if (!data || length == 0 || header.width == 0 || header.height == 0) {
        return false;
    }
    std::lock_guard lock(mutex_);
    if (!state.HasParticipant(header.senderId)) {
        // Process-wide because the log is: the line says once per process what happens,
        // not how often.
        static std::atomic<bool> warned{false};
        // exchange lets only the first caller in the whole process log, across threads and across
        // decoder instances.
        if (!warned.exchange(true)) {
            common::Logger::GetCoreLogger()->warn(
                "[CALL] Received a frame from participant {} who is not in the roster yet - "
                "discarded.",
                header.senderId);
        }
        return false;
    }
    Stream* stream = StreamForLocked(Kind::kCamera, header, data, length);
    if (!stream || !DecodeLocked(*stream, header, data, length)) {
        return false;
    }
    // The state receives a pointer into the stream's buffer, which the sender's next decoded
    // picture overwrites.
    return state.SubmitFrame(header.senderId, header.width, header.height, stream->pixels.data(),
                             stream->pixels.size());
}

bool CallMediaDecoder::DecodeShare(const CameraHeader& header, const uint8_t* data, size_t length,
                                   CallState& state) {
    if (!data || length == 0 || header.width == 0 || header.height == 0) {
        return false;
    }
    std::lock_guard lock(mutex_);
    // Share pictures from anyone but the current presenter are refused before any decoder is
    // built.
    if (state.Presenter() != header.senderId) {
        return false;
    }
    Stream* stream = StreamForLocked(Kind::kShare, header, data, length);
    if (!stream || !DecodeLocked(*stream, header, data, length)) {
        return false;
    }
    return state.SubmitShareFrame(header.width, header.height, stream->pixels.data(),
                                  stream->pixels.size());
}

// Only the camera stream is dropped; the sender's share stream stays until ForgetShare or Clear.
void CallMediaDecoder::Forget(uint16_t senderId) {
    std::lock_guard lock(mutex_);
    cameraStreams_.erase(senderId);
}

void CallMediaDecoder::ForgetShare(uint16_t senderId) {
    std::lock_guard lock(mutex_);
    shareStreams_.erase(senderId);
}

void CallMediaDecoder::Clear() {
    std::lock_guard lock(mutex_);
    cameraStreams_.clear();
    shareStreams_.clear();
}

size_t CallMediaDecoder::StreamCount() const {
    std::lock_guard lock(mutex_);
    return cameraStreams_.size() + shareStreams_.size();
}

}  // namespace velmor::call
