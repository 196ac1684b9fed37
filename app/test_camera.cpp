#include "app/test_camera.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/logger.h"
#include "media/devices/camera_preview.h"
#include "platform/memory/camera_source_memory.h"

namespace velmor::app {
namespace {

constexpr const char* kTestCameraVariable = "VELMOR_TEST_CAMERA_ID";
constexpr int kPictureWidth = 640;
constexpr int kPictureHeight = 480;
// Ten pictures a second: the tests read whose picture shows where, not how smoothly it
// moves, and on a small machine several sanitized copies of the application encode and
// decode each other's cameras at once.
constexpr auto kPictureInterval = std::chrono::milliseconds(100);

}  // namespace

void InstallTestCameraFromEnvironment(media::CameraPreview& camera) {
    const char* value = std::getenv(kTestCameraVariable);
    if (value == nullptr)
        return;
    const std::string_view text(value);
    uint16_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    auto log = common::Logger::GetCoreLogger();
    if (error != std::errc() || end != text.data() + text.size()) {
        log->warn("[APP] {} is not a number from 0 to 65535; the cameras stay as they are.",
                  kTestCameraVariable);
        return;
    }
    camera.UseSource(std::make_unique<platform::MemoryCameraSource>(
        id, kPictureWidth, kPictureHeight, kPictureInterval));
    log->info("[APP] The camera is an in-memory test camera showing participant {}.", id);
}

}  // namespace velmor::app
