/*
 * Keeps one process-wide camera picture sink. DeliverCameraPicture copies the sink under the lock
 * and calls it outside the lock; with no sink installed, pictures are dropped.
 */
#include "media/devices/camera_frame_sink.h"

#include <mutex>
#include <utility>

namespace velmor::media {
namespace {

std::mutex g_sinkMutex;
CameraFrameSink g_sink;

}  // namespace

void SetCameraFrameSink(CameraFrameSink sink) {
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

void DeliverCameraPicture(int width, int height, const uint8_t* pixels, size_t length) {
    CameraFrameSink sink;
    {
        std::lock_guard lock(g_sinkMutex);
        sink = g_sink;
    }
    if (sink)
        sink(width, height, pixels, length);
}

}  // namespace velmor::media
