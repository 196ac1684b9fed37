/*
 * Streams pictures from a V4L2 camera: it lists the /dev/video nodes that capture and stream,
 * opens the chosen one, settles on YUYV or MJPEG near 640x480, maps the driver's buffers and
 * starts streaming. A reader thread then polls the node, takes each filled buffer, converts it to
 * BGRA for the callback and hands the buffer back. Caller and reader share the atomic stopping
 * flag; the device fields are set before the reader starts and released only after Stop joins it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/camera_source.h"
#include "platform/linux/camera_pixel_conversion.h"

namespace velmor::platform {
namespace {

// The size asked of every camera; the driver may answer with another.
constexpr uint32_t kWantedWidth = 640;
constexpr uint32_t kWantedHeight = 480;
// Asked of the driver; it may grant fewer, and Open maps however many it grants.
constexpr uint32_t kBufferCount = 4;
// How often the reader looks at the stop flag while the camera is silent.
constexpr int kPollIntervalMs = 100;

// Retries a call that a signal interrupted, so EINTR never surfaces as a failure.
int Ioctl(int fd, unsigned long request, void* argument) {
    int result = 0;
    do {
        result = ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

// Reads errno first, before building the message can change it, and reports both its text and its
// number.
common::Unexpected SystemFail(std::string_view what) {
    const int error = errno;
    return common::Fail(common::ErrorCode::kPlatformFailure,
                        std::string(what) + ": " + std::strerror(error),
                        common::ErrorCategory::kPlatform, static_cast<uint32_t>(error));
}

// Every /dev entry starting with "video", sorted shortest first and then by text, so /dev/video2
// comes before /dev/video10.
std::vector<std::string> VideoNodes() {
    std::vector<std::string> nodes;
    if (DIR* dir = opendir("/dev")) {
        while (const dirent* entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, "video", 5) == 0) {
                nodes.push_back(std::string("/dev/") + entry->d_name);
            }
        }
        closedir(dir);
    }
    std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return nodes;
}

// The node's camera, when it is one that streams pictures (a camera also lists
// metadata nodes, which do not).
std::optional<CameraDevice> DescribeNode(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    v4l2_capability capability{};
    const bool queried = Ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0;
    close(fd);
    // With V4L2_CAP_DEVICE_CAPS set, device_caps describe this node alone rather than the whole
    // device, which is how a metadata node is told apart.
    const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS)
                              ? capability.device_caps
                              : capability.capabilities;
    if (!queried || !(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
        return std::nullopt;
    }
    // The node path becomes the id that Start matches and opens; the card text goes with it.
    return CameraDevice{path, reinterpret_cast<const char*>(capability.card)};
}

struct MappedBuffer {
    void* start = MAP_FAILED;
    size_t length = 0;
};

class V4l2CameraSource final : public CameraSource {
  public:
    ~V4l2CameraSource() override { Stop(); }

    std::vector<CameraDevice> Devices() override {
        std::vector<CameraDevice> devices;
        for (const auto& node : VideoNodes()) {
            if (auto device = DescribeNode(node)) {
                devices.push_back(std::move(*device));
            }
        }
        return devices;
    }

    // Access to cameras is the file permission of their nodes.
    CameraPermission Permission() override {
        // Judged over every video node, metadata ones included: one node that is both readable and
        // writable gives kAuthorized, and no nodes at all gives kNotDetermined.
        const auto nodes = VideoNodes();
        if (nodes.empty()) {
            return CameraPermission::kNotDetermined;
        }
        const bool any = std::any_of(nodes.begin(), nodes.end(), [](const std::string& node) {
            return access(node.c_str(), R_OK | W_OK) == 0;
        });
        return any ? CameraPermission::kAuthorized : CameraPermission::kDenied;
    }

    common::Result<CameraDevice> Start(const std::string& uniqueId,
                                       CameraPictureCallback onPicture) override {
        // A reader that has not been joined, even one that ended when the camera went away, blocks
        // a new Start until Stop.
        if (reader_.joinable()) {
            return common::Fail(common::ErrorCode::kNotInitialized, "camera already started");
        }
        const auto devices = Devices();
        if (devices.empty()) {
            return common::Fail(common::ErrorCode::kNotFound, "no camera found on this machine");
        }
        const auto chosen =
            std::find_if(devices.begin(), devices.end(),
                         [&](const CameraDevice& device) { return device.uniqueId == uniqueId; });
        // An id that matches no camera, such as an empty one, falls back to the first node in
        // sorted order.
        const CameraDevice device = chosen == devices.end() ? devices.front() : *chosen;
        if (auto opened = Open(device.uniqueId); !opened) {
            // Close releases whatever Open got before failing: the descriptor and any buffers
            // already mapped.
            Close();
            return common::Unexpected{opened.error()};
        }
        // Cleared before the thread starts, or Run would see the initial true and return at once.
        stopping_ = false;
        reader_ = std::thread([this, onPicture = std::move(onPicture)] {
            // Linux limits a thread name to 16 bytes with its terminator, so the name is cut to 15
            // characters.
            pthread_setname_np(pthread_self(), std::string(kCameraQueueName).substr(0, 15).c_str());
            Run(onPicture);
        });
        return device;
    }

    void Stop() override {
        // The reader checks this flag at least every kPollIntervalMs, so the join waits about that
        // long plus any picture in progress.
        stopping_ = true;
        if (reader_.joinable()) {
            reader_.join();
        }
        Close();
    }

    // False once the reader has ended by itself, though its thread still needs joining.
    bool Running() const override { return reader_.joinable() && !stopping_; }

  private:
    common::Result<void> Open(const std::string& path) {
        // Nonblocking, so a dequeue with no filled buffer fails with EAGAIN instead of waiting;
        // Run waits in poll instead.
        fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            return SystemFail("could not open the camera " + path);
        }
        if (auto format = ChooseFormat(); !format) {
            return format;
        }
        v4l2_requestbuffers request{};
        request.count = kBufferCount;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (Ioctl(fd_, VIDIOC_REQBUFS, &request) != 0 || request.count == 0) {
            return SystemFail("camera refused its buffers");
        }
        for (uint32_t index = 0; index < request.count; ++index) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = index;
            if (Ioctl(fd_, VIDIOC_QUERYBUF, &buffer) != 0) {
                return SystemFail("camera buffer query failed");
            }
            MappedBuffer mapped;
            mapped.length = buffer.length;
            mapped.start = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                                buffer.m.offset);
            if (mapped.start == MAP_FAILED) {
                return SystemFail("camera buffer mapping failed");
            }
            // Recorded before queueing, so Close unmaps it even when queueing fails; buffers_
            // stays in index order, which Run relies on.
            buffers_.push_back(mapped);
            if (Ioctl(fd_, VIDIOC_QBUF, &buffer) != 0) {
                return SystemFail("camera buffer queueing failed");
            }
        }
        // Every buffer is queued before streaming starts, so the driver has somewhere to put the
        // first pictures.
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(fd_, VIDIOC_STREAMON, &type) != 0) {
            return SystemFail("camera did not start streaming");
        }
        streaming_ = true;
        return {};
    }

    // YUYV where the driver offers it at the wanted size, else MJPEG.
    common::Result<void> ChooseFormat() {
        for (const auto& [fourcc, kind] :
             {std::pair{V4L2_PIX_FMT_YUYV, CameraPixelFormat::kYuyv},
              std::pair{V4L2_PIX_FMT_MJPEG, CameraPixelFormat::kMjpeg}}) {
            v4l2_format format{};
            format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            format.fmt.pix.width = kWantedWidth;
            format.fmt.pix.height = kWantedHeight;
            format.fmt.pix.pixelformat = fourcc;
            format.fmt.pix.field = V4L2_FIELD_NONE;
            // The driver answers in the same struct with what it can do, so a changed pixel format
            // means this one is not offered; the granted width and height are kept.
            if (Ioctl(fd_, VIDIOC_S_FMT, &format) == 0 && format.fmt.pix.pixelformat == fourcc) {
                pixelFormat_ = kind;
                width_ = static_cast<int>(format.fmt.pix.width);
                height_ = static_cast<int>(format.fmt.pix.height);
                return {};
            }
        }
        return common::Fail(common::ErrorCode::kPlatformFailure,
                            "camera offers neither YUYV nor MJPEG pictures",
                            common::ErrorCategory::kPlatform);
    }

    void Run(const CameraPictureCallback& onPicture) {
        std::vector<uint8_t> bgra;
        while (!stopping_) {
            pollfd waiting{fd_, POLLIN, 0};
            // Waits at most kPollIntervalMs, so even a silent camera lets the loop see the stop
            // flag.
            const int ready = poll(&waiting, 1, kPollIntervalMs);
            if (ready < 0 && errno != EINTR) {
                break;
            }
            if (ready <= 0) {
                continue;
            }
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (Ioctl(fd_, VIDIOC_DQBUF, &buffer) != 0) {
                // EAGAIN means poll woke without a filled buffer ready; try again.
                if (errno == EAGAIN) {
                    continue;
                }
                break;  // the camera went away
            }
            const auto& mapped = buffers_[buffer.index];
            // Clamped so a driver's byte count never reaches past the mapping.
            const size_t used = std::min<size_t>(buffer.bytesused, mapped.length);
            if (onPicture &&
                ConvertCameraPicture(pixelFormat_, static_cast<const uint8_t*>(mapped.start), used,
                                     width_, height_, bgra)) {
                // The pixels live in bgra, which the next picture overwrites; a picture that fails
                // to convert is skipped without a call.
                onPicture(CameraPicture{width_, height_, bgra.data(), bgra.size()});
            }
            // Hands the buffer back to the driver for refilling; without this the driver would run
            // out of buffers.
            if (Ioctl(fd_, VIDIOC_QBUF, &buffer) != 0) {
                break;
            }
        }
        // Set on every exit, so Running reports false after a camera loss as well as after Stop.
        stopping_ = true;
    }

    void Close() {
        // Streaming stops before the buffers are unmapped; each step clears its state, so a second
        // Close does nothing.
        if (streaming_) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            Ioctl(fd_, VIDIOC_STREAMOFF, &type);
            streaming_ = false;
        }
        for (const auto& mapped : buffers_) {
            munmap(mapped.start, mapped.length);
        }
        buffers_.clear();
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

    int fd_ = -1;
    bool streaming_ = false;
    std::vector<MappedBuffer> buffers_;
    CameraPixelFormat pixelFormat_ = CameraPixelFormat::kYuyv;
    int width_ = 0;
    int height_ = 0;
    // Starts true so Running is false before the first Start.
    std::atomic<bool> stopping_{true};
    std::thread reader_;
};

}  // namespace

std::unique_ptr<CameraSource> CreateCameraSource() {
    return std::make_unique<V4l2CameraSource>();
}

}  // namespace velmor::platform
