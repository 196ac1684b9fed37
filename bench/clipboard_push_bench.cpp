// The host's clipboard push over the encrypted channel on a TCP loopback connection: the
// throughput of a 64 MiB files payload sent as the push loop sends it (16 KiB chunks,
// giving way to video between them) beside the same bytes in one raw channel send, and
// the latency of picture-sized messages (p50 and p95) on the same connection with and
// without a 16 MiB push running beside them.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "clipboard/chunk_reassembly.h"
#include "clipboard/clipboard_exchange.h"
#include "foundation/crypto/secure_channel.h"
#include "host/clipboard_push_loop.h"
#include "platform/clock.h"
#include "platform/wake_signal.h"
#include "protocol/cursor_message.h"
#include "protocol/session_channel_io.h"
#include "protocol/session_stream_reader.h"

namespace velmor {
namespace {

// Connection joins a TCP loopback channel and puts a SessionSender on the host end, with a
// ViewerReader thread on the viewer end. It also holds the ClipboardPushContext built from its own
// fields. The reader releases payloads once per completed clipboard payload, and benchmarks wait
// on that to know a push was delivered. It also stamps the arrival time of each cursor message
// under the sequence held in its first 8 bytes. Tear-down must shut the host socket before the
// reader is joined.
constexpr size_t kFilesPayloadBytes = 64u << 20;
constexpr size_t kConcurrentPushBytes = 16u << 20;
constexpr size_t kPictureBytes = 48u << 10;
constexpr int kPictures = 200;

// A TCP loopback connection with the encrypted channel on both ends.
struct LoopbackChannel {
    int ends[2] = {-1, -1};
    SecureChannel host;
    SecureChannel viewer;

    bool Open() {
        // The address is zeroed, so bind picks a free port; getsockname writes that port back into
        // address for the connect below.
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            close(listener);
            return false;
        }
        // Connecting before accept works because listen's backlog queues the connection; the
        // listener is closed once the host end is accepted.
        ends[1] = socket(AF_INET, SOCK_STREAM, 0);
        const bool connected =
            connect(ends[1], reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ends[0] = connected ? accept(listener, nullptr, nullptr) : -1;
        close(listener);
        // On failure any open end is left for the destructor to close.
        if (ends[0] < 0) {
            return false;
        }
        const int one = 1;
        // Only the host end disables Nagle's delay, so small host writes such as pictures go out
        // at once.
        setsockopt(ends[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        bool viewerOk = false;
        // Here the viewer initiates and the host responds.
        std::thread initiator([&] { viewerOk = viewer.Handshake(ends[1], true, "BENCH"); });
        const bool hostOk = host.Handshake(ends[0], false, "BENCH");
        initiator.join();
        if (!hostOk || !viewerOk) {
            return false;
        }
        return true;
    }
    ~LoopbackChannel() {
        for (int end : ends) {
            if (end >= 0) {
                close(end);
            }
        }
    }
};

ClipboardPayload FilesPayload(size_t size) {
    ClipboardPayload payload;
    payload.type = static_cast<uint8_t>(ClipboardPayloadType::kFiles);
    payload.bytes.resize(size);
    // Only the first byte of each 4096-byte page is set and the rest stay zero; i = 8192 gives
    // byte 2, and the value wraps every 256 pages.
    for (size_t i = 0; i < size; i += 4096) {
        payload.bytes[i] = static_cast<uint8_t>(i >> 12);
    }
    payload.hash = Fnv1a64(payload.bytes);
    return payload;
}

// The viewer's side: reads every message, completes clipboard payloads and notes when
// each picture arrived.
class ViewerReader {
  public:
    // The thread starts inside the constructor. It is declared after mutex_, arrivals_ and
    // payloads, so those exist before Run touches them.
    explicit ViewerReader(SecureChannel& channel) : thread_([this, &channel] { Run(channel); }) {}
    // Blocks until Run returns, which happens only when a read fails or a message is not accepted.
    ~ViewerReader() { thread_.join(); }

    std::counting_semaphore<1 << 20> payloads{0};

    // Returns a copy taken under the lock, so the caller can read it while the thread runs.
    std::map<uint64_t, int64_t> Arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

  private:
    void Run(SecureChannel& channel) {
        SessionStreamReader reader(StreamReaderRole::kViewer, ChannelReadExactly(channel));
        ClipboardChunkReassembly chunks;
        while (true) {
            auto message = reader.ReadNext();
            if (!message || message->verdict != MessageVerdict::kAccepted) {
                return;
            }
            if (const auto* chunk = std::get_if<ClipboardChunkHeader>(&message->header)) {
                if (chunks.Accept(*chunk, message->payload) ==
                    ClipboardChunkReassembly::Step::kCompleted) {
                    // The completed payload is taken and dropped; only the count matters here.
                    chunks.TakeCompleted();
                    payloads.release();
                }
            } else if (std::holds_alternative<CursorHeader>(message->header)) {
                uint64_t sequence = 0;
                // Reads the sequence that BM_PictureLatency writes into the first 8 bytes of each
                // picture.
                std::memcpy(&sequence, message->payload.data(), sizeof(sequence));
                std::lock_guard lock(mutex_);
                arrivals_[sequence] = platform::SteadyNowNs();
            }
        }
    }

    std::mutex mutex_;
    std::map<uint64_t, int64_t> arrivals_;
    std::thread thread_;
};

struct Connection {
    LoopbackChannel channel;
    std::unique_ptr<SessionSender> sender;
    std::unique_ptr<ViewerReader> viewer;
    std::string tag = "BENCH";
    platform::RunFlag running{true};
    std::atomic<bool> meeting{false};
    HostStreamState stream;
    std::unique_ptr<ClipboardExchange> exchange;
    std::unique_ptr<ClipboardPushContext> push;

    bool Open(ClipboardSync& sync) {
        if (!channel.Open()) {
            return false;
        }
        sender = std::make_unique<SessionSender>(ChannelSendAllBeforeOn(channel.host));
        viewer = std::make_unique<ViewerReader>(channel.viewer);
        exchange = std::make_unique<ClipboardExchange>(sync, "bench viewer");
        push = std::make_unique<ClipboardPushContext>(
            ClipboardPushContext{tag, running, meeting, *sender, *exchange, stream, nullptr, 0});
        return true;
    }
    ~Connection() {
        // Shutting the host end makes the reader's next read fail, so the join in viewer.reset can
        // return. Without it the destructor would block, and the channel members, destroyed later,
        // close the sockets.
        if (channel.ends[0] >= 0) {
            shutdown(channel.ends[0], SHUT_RDWR);
        }
        viewer.reset();
    }
};

ClipboardSync& IdleSync() {
    // One static sync shared by every benchmark; its two callbacks return nullptr and an empty
    // path.
    static ClipboardSync sync([] { return nullptr; }, [] { return std::filesystem::path(); });
    return sync;
}

void BM_PushFilesPayload64MiB(benchmark::State& state) {
    common::Logger::Shutdown();
    Connection connection;
    if (!connection.Open(IdleSync())) {
        state.SkipWithError("the loopback channel did not open");
        return;
    }
    const ClipboardPayload payload = FilesPayload(kFilesPayloadBytes);
    for (auto _ : state) {
        if (!PushClipboardPayload(*connection.push, payload)) {
            state.SkipWithError("the push failed");
            break;
        }
        // Waits until the viewer has reassembled the whole payload, so an iteration covers its
        // delivery.
        connection.viewer->payloads.acquire();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFilesPayloadBytes));
}
BENCHMARK(BM_PushFilesPayload64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawChannelSend64MiB(benchmark::State& state) {
    common::Logger::Shutdown();
    LoopbackChannel channel;
    if (!channel.Open()) {
        state.SkipWithError("the loopback channel did not open");
        return;
    }
    std::binary_semaphore received(0);
    std::thread receiver([&] {
        std::vector<uint8_t> buffer(kFilesPayloadBytes);
        while (channel.viewer.RecvAll(buffer.data(), buffer.size())) {
            received.release();
        }
    });
    const ClipboardPayload payload = FilesPayload(kFilesPayloadBytes);
    for (auto _ : state) {
        if (!channel.host.SendAll(payload.bytes.data(), payload.bytes.size())) {
            state.SkipWithError("send failed");
            break;
        }
        received.acquire();
    }
    shutdown(channel.ends[0], SHUT_RDWR);
    receiver.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFilesPayloadBytes));
}
BENCHMARK(BM_RawChannelSend64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Picture-sized messages every 5 ms, each counted as a published frame as the encoder
// does, with a 16 MiB push running beside them when the argument is 1.
void BM_PictureLatency(benchmark::State& state) {
    common::Logger::Shutdown();
    // Argument 0 sends pictures alone and argument 1 runs a push beside them.
    const bool withPush = state.range(0) == 1;
    std::vector<double> latenciesMs;
    for (auto _ : state) {
        // A new connection for each iteration, so every run of 200 pictures starts on a fresh
        // channel.
        Connection connection;
        if (!connection.Open(IdleSync())) {
            state.SkipWithError("the loopback channel did not open");
            return;
        }
        std::atomic<bool> pictures{true};
        std::thread pusher([&] {
            const ClipboardPayload payload = FilesPayload(kConcurrentPushBytes);
            // Without the push the thread exits at once. With it, the thread pushes again and
            // again, waiting each time for delivery, until pictures is cleared or a push fails.
            while (withPush && pictures && PushClipboardPayload(*connection.push, payload)) {
                connection.viewer->payloads.acquire();
            }
        });
        std::vector<int64_t> sentNs(kPictures);
        std::vector<uint8_t> picture(kPictureBytes, 0x5A);
        for (int i = 0; i < kPictures; ++i) {
            const uint64_t sequence = static_cast<uint64_t>(i);
            std::memcpy(picture.data(), &sequence, sizeof(sequence));
            CursorHeader header;
            header.packetLength = static_cast<uint32_t>(picture.size());
            sentNs[i] = platform::SteadyNowNs();
            connection.sender->SendHeaderThenPayload(EncodeCursorHeader(header), picture);
            ++connection.stream.framesPublished;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Let the last pictures arrive, then stop the push at its next chunk.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pictures = false;
        connection.running = false;
        pusher.join();
        const auto arrivals = connection.viewer->Arrivals();
        for (const auto& [sequence, arrivedNs] : arrivals) {
            // Only pictures that arrived get a latency; sentNs is indexed by the sequence the
            // viewer read back.
            latenciesMs.push_back((arrivedNs - sentNs[sequence]) / 1e6);
        }
    }
    // Latencies from all iterations are pooled before the percentiles are taken; for 600 samples,
    // p50 is index 300 and p95 is index 570.
    std::sort(latenciesMs.begin(), latenciesMs.end());
    if (!latenciesMs.empty()) {
        state.counters["p50_ms"] = latenciesMs[latenciesMs.size() / 2];
        state.counters["p95_ms"] = latenciesMs[latenciesMs.size() * 95 / 100];
    }
}
// A fixed 3 iterations; each sends 200 pictures 5 ms apart, then waits 200 ms.
BENCHMARK(BM_PictureLatency)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace velmor
