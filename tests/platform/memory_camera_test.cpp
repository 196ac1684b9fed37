/*
 * Checks the participant pattern that is drawn into and read back from RGBA pictures, and a
 * memory-backed camera that draws it. The camera delivers pictures on its named camera thread, and
 * a changed participant id appears in later pictures. It delivers nothing once stopped and refuses
 * to start when permission is denied.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory/camera_source_memory.h"
#include "platform/memory/participant_pattern.h"
#include "tests/support/hang_limit.h"

namespace velmor::platform {
namespace {

TEST(ParticipantPatternTest, EveryIdReadsBackAndPlainPicturesReadAsNone) {
    // The picture is 96 by 64 pixels at four bytes each, and one buffer is redrawn for every id,
    // so each read must reflect only the latest drawing.
    std::vector<uint8_t> picture(96 * 64 * 4);
    // Both ends of the 16-bit range are included, and frames 0 and 31 are drawn for each id, so
    // the frame number must not change what is read back.
    for (const uint16_t id : {0, 1, 2, 3, 15, 0x1234, 0x8000, 0xFFFE, 0xFFFF}) {
        for (uint32_t frame : {0u, 31u}) {
            DrawParticipantPattern(id, frame, picture.data(), 96, 64);
            EXPECT_EQ(ReadParticipantPattern(picture.data(), 96, 64), id)
                << id << " frame " << frame;
        }
    }
    // Uniform pictures at black, mid grey and white carry no pattern and must read as no id.
    for (const uint8_t level : {0, 128, 255}) {
        std::vector<uint8_t> plain(96 * 64 * 4, level);
        EXPECT_FALSE(ReadParticipantPattern(plain.data(), 96, 64)) << int(level);
    }
    // Reading only a 4 by 4 area of a buffer that holds a drawn pattern still yields no id.
    EXPECT_FALSE(ReadParticipantPattern(picture.data(), 4, 4));
}

TEST(MemoryCameraTest, DeliversPicturesOfItsParticipantOnTheCameraThread) {
    MemoryCameraSource camera(7, 80, 60, std::chrono::milliseconds(5));
    std::mutex mutex;
    std::condition_variable delivered;
    std::vector<uint16_t> ids;
    std::string thread;
    auto started = camera.Start("", [&](const CameraPicture& picture) {
        char name[16] = {};
        // Linux limits thread names to 16 bytes including the terminator, which is why only the
        // first 15 characters of the queue name are compared below.
        pthread_getname_np(pthread_self(), name, sizeof(name));
        std::lock_guard lock(mutex);
        thread = name;
        EXPECT_EQ(picture.length, 80u * 60 * 4);
        ids.push_back(
            ReadParticipantPattern(picture.pixels, picture.width, picture.height).value_or(0xDEAD));
        delivered.notify_all();
    });
    ASSERT_TRUE(started);
    EXPECT_EQ(started->uniqueId, MemoryCameraSource::kDeviceId);
    {
        // The lock is held while the id changes, and wait_for releases it while waiting, so the
        // callback can still append ids meanwhile.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(delivered.wait_for(lock, test::kHangLimit, [&] { return ids.size() >= 2; }));
        camera.SetParticipantId(9);
        const size_t switched = ids.size();
        ASSERT_TRUE(
            delivered.wait_for(lock, test::kHangLimit, [&] { return ids.size() >= switched + 2; }));
        EXPECT_EQ(ids.front(), 7);
        EXPECT_EQ(ids.back(), 9);
        EXPECT_EQ(thread, std::string(kCameraQueueName).substr(0, 15));
    }
    camera.Stop();
    // PicturesDelivered is read once after Stop returns and again after Running, and the two must
    // match, so no picture arrives once Stop is done.
    const uint32_t afterStop = camera.PicturesDelivered();
    EXPECT_FALSE(camera.Running());
    EXPECT_EQ(camera.PicturesDelivered(), afterStop);
}

TEST(MemoryCameraTest, ADeniedCameraDoesNotStart) {
    MemoryCameraSource camera(1, 16, 16);
    camera.SetPermission(CameraPermission::kDenied);
    EXPECT_EQ(camera.Permission(), CameraPermission::kDenied);
    EXPECT_FALSE(camera.Start(MemoryCameraSource::kDeviceId, [](const CameraPicture&) {}));
    EXPECT_FALSE(camera.Running());
}

}  // namespace
}  // namespace velmor::platform
