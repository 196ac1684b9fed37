/*
 * Holds the interface's handler for camera questions and forwards each question to it. The handler
 * is copied under the lock and called after the lock is released, so the handler can call
 * SetHandler without deadlocking.
 */
#include "media/camera_permission.h"

#include "base/logger.h"

namespace velmor::hostcall {

void CameraPermissionQuestion::SetHandler(CameraPermissionHandler handler) {
    MutexLock lock(mutex_);
    handler_ = std::move(handler);
}

void CameraPermissionQuestion::Ask(uint16_t participantId) {
    CameraPermissionHandler handler;
    {
        MutexLock lock(mutex_);
        handler = handler_;
    }
    if (!handler) {
        common::Logger::GetCoreLogger()->warn(
            "[CALL] No UI available to ask about participant {}'s camera.", participantId);
        return;
    }
    handler(participantId);
}

}  // namespace velmor::hostcall
