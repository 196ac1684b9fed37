/*
 * Cancels echo from the microphone one 960-sample frame at a time. Process adds its input to
 * pending. While two frames wait, it cleans the oldest frame against the reference window ending
 * kReferenceLeadNs past that frame's end and queues the result in processed. It then returns
 * exactly as many samples as it was given, taken from processed and padded with zeros. The speex
 * state is created on first use; while it cannot be created, input passes through unchanged.
 */
#include "media/audio/echo_canceller.h"

#include <speex/speex_echo.h>

#include <array>
#include <deque>

#include "base/logger.h"

namespace velmor::audio {
namespace {

// Integer division: 1,000,000,000 / 48000 truncates to 20833 ns.
constexpr int64_t kNsPerSample = 1'000'000'000 / EchoCanceller::kSampleRate;

}  // namespace

struct EchoCanceller::Impl {
    SpeexEchoState* state = nullptr;
    std::deque<int16_t> pending;
    std::deque<int16_t> processed;
    bool creationFailureLogged = false;

    ~Impl() {
        if (state != nullptr)
            speex_echo_state_destroy(state);
    }

    void CreateState() {
        state = speex_echo_state_init(kFrameSamples, kFilterLength);
        auto log = common::Logger::GetCoreLogger();
        if (state == nullptr) {
            // Creation is tried again on every Process, but its failure is logged only once.
            if (!creationFailureLogged)
                log->error(
                    "[AEC] speex_echo_state_init failed - mic uplink is NOT echo-cancelled.");
            creationFailureLogged = true;
            return;
        }
        int rate = kSampleRate;
        speex_echo_ctl(state, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        log->info("[AEC] Echo canceller active ({} sample frames, {} sample tail).", kFrameSamples,
                  kFilterLength);
    }
};

EchoCanceller::EchoCanceller(AecReference& reference)
    : reference_(reference), impl_(std::make_unique<Impl>()) {}
EchoCanceller::~EchoCanceller() = default;

void EchoCanceller::Process(std::span<const int16_t> input, int64_t captureEndNs,
                            std::vector<int16_t>& output) {
    output.clear();
    if (input.empty())
        return;
    Impl& s = *impl_;
    if (s.state == nullptr)
        s.CreateState();
    if (s.state == nullptr) {
        output.assign(input.begin(), input.end());
        return;
    }
    s.pending.insert(s.pending.end(), input.begin(), input.end());
    std::array<int16_t, kFrameSamples> nearEnd{};
    std::array<int16_t, kFrameSamples> farEnd{};
    std::array<int16_t, kFrameSamples> cleaned{};
    // One frame stays pending: by the time the next arrives, the players have written
    // the far-end sound that reaches past it.
    while (s.pending.size() >= 2 * kFrameSamples) {
        // The samples left pending after this frame were recorded after its end.
        const auto later = static_cast<int64_t>(s.pending.size() - kFrameSamples);
        // Example: with 2400 samples pending, later = 1440, so the frame ended 1440 × 20833 ≈ 30
        // ms before captureEndNs.
        const int64_t frameEndNs = captureEndNs - later * kNsPerSample;
        std::copy_n(s.pending.begin(), kFrameSamples, nearEnd.begin());
        s.pending.erase(s.pending.begin(), s.pending.begin() + kFrameSamples);
        reference_.Read(farEnd, frameEndNs + kReferenceLeadNs);
        speex_echo_cancellation(s.state, nearEnd.data(), farEnd.data(), cleaned.data());
        s.processed.insert(s.processed.end(), cleaned.begin(), cleaned.end());
    }
    // Example: a first 480-sample block leaves 480 pending and nothing processed, so all 480
    // samples returned are zeros.
    output.assign(input.size(), 0);
    const size_t ready = std::min(input.size(), s.processed.size());
    std::copy_n(s.processed.begin(), ready, output.begin());
    s.processed.erase(s.processed.begin(),
                      s.processed.begin() + static_cast<std::ptrdiff_t>(ready));
}

void EchoCanceller::Reset() {
    Impl& s = *impl_;
    // Also drops the buffered samples, so the next Process starts from empty and the one-frame
    // delay builds up again.
    if (s.state != nullptr)
        speex_echo_state_reset(s.state);
    s.pending.clear();
    s.processed.clear();
}

bool EchoCanceller::IsActive() const {
    return impl_->state != nullptr;
}

}  // namespace velmor::audio
