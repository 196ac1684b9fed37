#pragma once

#include "media/devices/camera_preview.h"

namespace velmor::app {

// Test machines have no camera. When VELMOR_TEST_CAMERA_ID holds a number from 0 to
// 65535, `camera` becomes an in-memory camera whose pictures show that number as a
// participant pattern (platform/memory/participant_pattern.h), so a test can tell from
// another machine's screen whose camera a tile shows. Without the variable nothing
// changes. Call once the logger runs, before any camera is opened.
void InstallTestCameraFromEnvironment(media::CameraPreview& camera);

}  // namespace velmor::app
