/*
 * Sends each local camera picture to two consumers: the hosted call's own tile (participant 0) and
 * the camera encoder that broadcasts to subscribers.
 */
#include "media/call_service.h"

#include <utility>

namespace velmor::media {

CallService::CallService(std::unique_ptr<platform::CameraSource> cameraSource)
    : localCamera(std::move(cameraSource),
                  [this](int width, int height, const uint8_t* pixels, size_t length) {
                      hostCall.state.SubmitFrame(0, width, height, pixels, length);
                      cameraBroadcaster.SubmitCapturedFrame(width, height, pixels, length);
                  }) {}

CallService::CallService() : CallService(platform::CreateCameraSource()) {}

}  // namespace velmor::media
