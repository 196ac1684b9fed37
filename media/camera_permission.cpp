#include "media/camera_permission.h"

#include <mutex>

#include "base/logger.h"

namespace velmor::hostcall {

namespace {

std::mutex handlerMutex;
CameraPermissionHandler installedHandler;

}  // namespace

void SetCameraPermissionHandler(CameraPermissionHandler handler) {
    std::lock_guard lock(handlerMutex);
    installedHandler = std::move(handler);
}

void AskCameraPermission(uint16_t participantId) {
    CameraPermissionHandler handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = installedHandler;
    }
    if (!handler) {
        common::Logger::GetCoreLogger()->warn(
            "[CALL] No UI available to ask about participant {}'s camera.", participantId);
        return;
    }
    handler(participantId);
}

}  // namespace velmor::hostcall
