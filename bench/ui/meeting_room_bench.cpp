// The meeting room's redraw with sixteen participants whose cameras all send 640x480
// pictures 15 times a second, as the room timer redraws it (15 times a second), at the
// window's default size and at full HD, on the offscreen platform. Tiles are drawn
// inside the call model's lock, so while a redraw runs the threads that store new
// pictures wait: the counters give the longest and the mean such wait. The peer, in the
// same run, draws the same sixteen pictures into the same tiles with a plain painter.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "app/meeting/meeting_room_view.h"
#include "app/ui/theme.h"
#include "media/call_state.h"
#include "platform/memory/participant_pattern.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kParticipants = 16;
constexpr int kCameraWidth = 640;
constexpr int kCameraHeight = 480;
constexpr auto kPictureInterval = std::chrono::microseconds(1000000 / 15);

void EnsureApplication() {
    static int argc = 1;
    static char name[] = "meeting-room-bench";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QApplication(argc, argv);
        velmor::ui::SetMode(velmor::ui::ThemeMode::kDark);
    }
}

// Stores a new picture for every participant 15 times a second, as sixteen camera
// streams arriving at the host would, and times each store.
class CameraFeeds {
  public:
    explicit CameraFeeds(velmor::call::CallState& model) : model_(model) {
        pictures_.resize(kParticipants);
        for (int id = 0; id < kParticipants; ++id) {
            for (uint32_t frame = 0; frame < 2; ++frame) {
                std::vector<uint8_t> pixels(size_t{kCameraWidth} * kCameraHeight * 4);
                velmor::platform::DrawParticipantPattern(
                    static_cast<uint16_t>(id), frame, pixels.data(), kCameraWidth, kCameraHeight);
                pictures_[id].push_back(std::move(pixels));
            }
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~CameraFeeds() {
        running_ = false;
        thread_.join();
    }

    double LongestWaitMs() const { return longestNs_.load() / 1e6; }
    double MeanWaitMs() const {
        const auto stores = stores_.load();
        return stores == 0 ? 0 : totalNs_.load() / 1e6 / static_cast<double>(stores);
    }

  private:
    void Run() {
        uint32_t frame = 0;
        auto next = Clock::now();
        while (running_) {
            for (int id = 0; id < kParticipants; ++id) {
                const auto& pixels = pictures_[id][frame % 2];
                const auto start = Clock::now();
                model_.SubmitFrame(static_cast<uint16_t>(id), kCameraWidth, kCameraHeight,
                                   pixels.data(), pixels.size());
                const auto waited =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start)
                        .count();
                totalNs_ += waited;
                ++stores_;
                int64_t longest = longestNs_.load();
                while (waited > longest && !longestNs_.compare_exchange_weak(longest, waited)) {
                }
            }
            ++frame;
            next += kPictureInterval;
            std::this_thread::sleep_until(next);
        }
    }

    velmor::call::CallState& model_;
    std::vector<std::vector<std::vector<uint8_t>>> pictures_;
    std::atomic<bool> running_{true};
    std::atomic<int64_t> longestNs_{0};
    std::atomic<int64_t> totalNs_{0};
    std::atomic<uint64_t> stores_{0};
    std::thread thread_;
};

void BM_MeetingRoomRedraw16Tiles(benchmark::State& state) {
    EnsureApplication();
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    velmor::media::CallService calls;
    auto& model = calls.hostCall.state;
    for (int id = 0; id < kParticipants; ++id) {
        model.UpsertParticipant(static_cast<uint16_t>(id), L"Participant " + std::to_wstring(id),
                                id == 0);
        model.SetDeviceState(static_cast<uint16_t>(id), true, true);
    }
    for (int i = 0; i < 40; ++i)
        model.AppendChat({1, L"Participant 1", L"A line of chat " + std::to_wstring(i), 0});

    velmor::app::MeetingRoomView view(calls);
    view.resize(width, height);
    QImage target(width, height, QImage::Format_ARGB32_Premultiplied);
    CameraFeeds feeds(model);
    std::this_thread::sleep_for(kPictureInterval);  // every tile has a picture

    auto next = Clock::now();
    for (auto _ : state) {
        view.render(&target);
        benchmark::ClobberMemory();
        // Redraws come at the room timer's pace, not back to back.
        state.PauseTiming();
        next += kPictureInterval;
        std::this_thread::sleep_until(next);
        state.ResumeTiming();
    }
    state.counters["store_wait_max_ms"] = feeds.LongestWaitMs();
    state.counters["store_wait_mean_ms"] = feeds.MeanWaitMs();
    model.Clear();
}
BENCHMARK(BM_MeetingRoomRedraw16Tiles)
    ->Args({1080, 674})
    ->Args({1920, 1034})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(150)
    ->UseRealTime();

// The peer: the same sixteen pictures scaled into the room's tiles by a plain painter,
// with no model, lock, captions or chat.
void BM_PlainSixteenPictures(benchmark::State& state) {
    EnsureApplication();
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto room = velmor::app::ComputeMeetingRoomLayout(
        {0, 0, static_cast<double>(width), static_cast<double>(height)}, true, false,
        kParticipants);
    std::vector<std::vector<uint8_t>> pixels(kParticipants);
    std::vector<QImage> pictures;
    for (int id = 0; id < kParticipants; ++id) {
        pixels[id].resize(size_t{kCameraWidth} * kCameraHeight * 4);
        velmor::platform::DrawParticipantPattern(static_cast<uint16_t>(id), 0, pixels[id].data(),
                                                 kCameraWidth, kCameraHeight);
        pictures.emplace_back(pixels[id].data(), kCameraWidth, kCameraHeight, kCameraWidth * 4,
                              QImage::Format_RGB32);
    }
    QImage target(width, height, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&target);
        p.fillRect(target.rect(), Qt::black);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        for (size_t i = 0; i < room.tiles.size(); ++i) {
            const auto& tile = room.tiles[i];
            const double scale =
                std::min(tile.Width() / kCameraWidth, (tile.Height() - 20) / kCameraHeight);
            const QRectF box(tile.left, tile.top, kCameraWidth * scale, kCameraHeight * scale);
            p.drawImage(box, pictures[i]);
        }
        p.end();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainSixteenPictures)
    ->Args({1080, 674})
    ->Args({1920, 1034})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(150)
    ->UseRealTime();

}  // namespace
