/*
 * Encodes each captured camera picture to VP8 once and fans the encoded frame out to
 * per-subscriber queues. SubmitCapturedFrame does nothing without subscribers, rebuilds the
 * encoder on a resolution change, encodes, copies the frame into every queue under the mutex and
 * wakes the waiters. Consumers pull frames with WaitForFrame using their subscription id. One
 * atomic flag asks for a keyframe; it is set on subscribe, on an encoder rebuild, on request, and
 * after a failed keyframe encode.
 */
#include "media/camera_broadcaster.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/logger.h"
#include "media/vp8_encoder.h"
#include "platform/clock.h"

namespace velmor::camera {

namespace {

constexpr uint64_t kLogEveryFrames = 300;

codec::Vp8EncoderConfig CameraEncoderConfig(int width, int height) {
    codec::Vp8EncoderConfig config;
    config.width = static_cast<uint32_t>(width);
    config.height = static_cast<uint32_t>(height);
    config.bitrateKbps = 1000;
    config.frameRate = 60;
    config.cpuUsed = 4;
    // One thread: a camera picture is small, and the encoder's row threads wait for each
    // other by spinning, which on a machine with few free cores burns a core's time.
    config.threads = 1;
    config.endUsage = 1;
    config.fixedQuantizer = 0;
    return config;
}

}  // namespace

struct CameraBroadcaster::Impl {
    struct Subscriber {
        std::deque<EncodedCameraFrame> queue;
    };

    mutable std::mutex mutex;
    std::condition_variable frameReady;
    std::map<uint64_t, Subscriber> subscribers;
    uint64_t nextId = 1;

    // Touched on the camera queue only.
    std::optional<codec::Vp8VideoEncoder> encoder;
    int encoderWidth = 0;
    int encoderHeight = 0;
    uint32_t frameSequence = 0;

    // The encode path reads and clears this flag without the mutex, so it is atomic; it starts
    // set, so the first frame ever encoded is a keyframe.
    std::atomic<bool> keyframeRequested{true};
    std::atomic<uint64_t> encodedCount{0};

    bool EnsureEncoder(int width, int height);
};

bool CameraBroadcaster::Impl::EnsureEncoder(int width, int height) {
    // A live encoder of the same size is reused. Any size change tears the old encoder down and
    // builds one configured for the new width and height.
    if (encoder && encoderWidth == width && encoderHeight == height) {
        return true;
    }
    const auto logger = common::Logger::GetCoreLogger();
    if (encoder) {
        logger->info(
            "CameraBroadcaster: camera resolution changed {}x{} -> {}x{}, rebuilding the encoder.",
            encoderWidth, encoderHeight, width, height);
        encoder.reset();
    }
    encoder.emplace();
    if (!encoder->Initialize(CameraEncoderConfig(width, height))) {
        logger->error("CameraBroadcaster: Vp8VideoEncoder init failed for {}x{}.", width, height);
        // A failed init leaves no encoder, so the next picture tries to build one again.
        encoder.reset();
        return false;
    }
    encoderWidth = width;
    encoderHeight = height;
    // A fresh encoder's first frame must be a keyframe, because subscribers' decoders have no
    // reference picture from it yet.
    keyframeRequested = true;
    logger->info("CameraBroadcaster: VP8 encoder ready at {}x{}.", width, height);
    return true;
}

CameraBroadcaster::CameraBroadcaster(const media::MediaGate& gate)
    : gate_(gate), impl_(std::make_unique<Impl>()) {}
CameraBroadcaster::~CameraBroadcaster() = default;

uint64_t CameraBroadcaster::Subscribe() {
    // Refusal returns 0, which is never a valid id because nextId starts at 1.
    if (!gate_.CameraOn()) {
        return 0;
    }
    std::lock_guard lock(impl_->mutex);
    const uint64_t id = impl_->nextId++;
    impl_->subscribers.emplace(id, Impl::Subscriber{});
    // A new subscriber has seen no earlier frame, so the next frame must be a keyframe it can
    // start decoding from.
    impl_->keyframeRequested = true;
    return id;
}

void CameraBroadcaster::Unsubscribe(uint64_t id) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->subscribers.erase(id);
    }
    // Notified after the lock is released; a waiter on this id wakes, finds the id gone, and
    // returns false.
    impl_->frameReady.notify_all();
}

bool CameraBroadcaster::WaitForFrame(uint64_t id, EncodedCameraFrame& frame, int timeoutMs) {
    const auto timeout = std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::unique_lock lock(impl_->mutex);
    if (!impl_->subscribers.contains(id)) {
        lock.unlock();
        // Pacing, not a wait for an event: an unknown subscription gets nothing, and
        // its caller's loop must not spin on the answer.
        std::this_thread::sleep_for(timeout);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The id is looked up again on each pass, since the map can change while the wait has released
    // the lock.
    for (;;) {
        const auto it = impl_->subscribers.find(id);
        if (it == impl_->subscribers.end()) {
            return false;
        }
        if (!it->second.queue.empty()) {
            frame = std::move(it->second.queue.front());
            it->second.queue.pop_front();
            return true;
        }
        // A spurious wake-up, or a frame for another subscriber, loops back. On time-out the loop
        // continues only if a frame arrived meanwhile, so that frame is still taken.
        if (impl_->frameReady.wait_until(lock, deadline) == std::cv_status::timeout) {
            const auto again = impl_->subscribers.find(id);
            if (again == impl_->subscribers.end() || again->second.queue.empty()) {
                return false;
            }
        }
    }
}

void CameraBroadcaster::SubmitCapturedFrame(int width, int height, const uint8_t* pixels,
                                            size_t length) {
    // The frame carries its size in 16 bits.
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF || !pixels ||
        length < static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4) {
        return;
    }
    auto& d = *impl_;
    // Checked before EnsureEncoder, so no encoder is built while nobody subscribes.
    if (!HasSubscribers() || !d.EnsureEncoder(width, height)) {
        return;
    }
    // The request is cleared as it is taken, so a request made during this encode stays set for
    // the next picture.
    const bool keyframe = d.keyframeRequested.exchange(false);
    auto encoded = d.encoder->EncodeRgba(pixels, width * 4, keyframe);
    if (!encoded) {
        // A failed keyframe encode re-arms the request so the next picture tries again.
        if (keyframe) {
            d.keyframeRequested = true;
        }
        return;
    }
    EncodedCameraFrame frame;
    frame.sequence = d.frameSequence++;
    frame.captureTimeUs = static_cast<uint64_t>(platform::SteadyNowUs());
    frame.width = static_cast<uint16_t>(width);
    frame.height = static_cast<uint16_t>(height);
    frame.bytes.assign(encoded->bytes.begin(), encoded->bytes.end());
    const size_t frameBytes = frame.bytes.size();
    {
        std::lock_guard lock(d.mutex);
        for (auto& [id, subscriber] : d.subscribers) {
            // When a queue is full, its oldest frame is dropped so the camera never blocks. With
            // kQueueFrames at 5, a sixth unread frame evicts the first.
            if (subscriber.queue.size() >= kQueueFrames) {
                subscriber.queue.pop_front();
            }
            subscriber.queue.push_back(frame);
        }
    }
    d.frameReady.notify_all();
    const uint64_t count = ++d.encodedCount;
    if (count == 1 || count % kLogEveryFrames == 0) {
        common::Logger::GetCoreLogger()->info(
            "CameraBroadcaster: encoded {} camera frame(s) ({}x{}, {} bytes last, {}).", count,
            width, height, frameBytes, keyframe ? "keyframe" : "delta");
    }
}

void CameraBroadcaster::RequestKeyframe() {
    impl_->keyframeRequested = true;
}

bool CameraBroadcaster::HasSubscribers() const {
    std::lock_guard lock(impl_->mutex);
    return !impl_->subscribers.empty();
}

}  // namespace velmor::camera
