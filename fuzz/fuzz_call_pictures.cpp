// Feeds arbitrary bytes to a viewer's call path as consecutive messages: rosters
// ('CALL' header and entries) applied to the call state, and camera and share pictures
// ('CAM ', 'SHR ' header and VP8 payload) through the call media decoder, which keeps
// its per-sender streams from one message to the next as a session's does.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "foundation/wire_bytes.h"
#include "media/call_media_decoder.h"
#include "media/call_roster_apply.h"
#include "protocol/call_roster_message.h"
#include "protocol/camera_message.h"

namespace {

constexpr int kMaxMessagesPerInput = 8;

// Takes the next `size` bytes, or fewer at the end of the input.
std::span<const uint8_t> Take(std::span<const uint8_t>& input, size_t size) {
    const auto taken = input.first(std::min(size, input.size()));
    input = input.subspan(taken.size());
    return taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmor::call::CallState state;
    velmor::call::CallMediaDecoder decoder;
    for (uint16_t id : {0, 1, 2}) {
        state.UpsertParticipant(id, L"p", false);
    }
    state.SetPresenter(1);
    std::span<const uint8_t> input(data, size);
    for (int message = 0; message < kMaxMessagesPerInput && input.size() >= 4; ++message) {
        if (velmor::LoadU32(input, 0) == velmor::kMagicCallRoster) {
            const auto header =
                velmor::ParseCallRosterHeader(Take(input, velmor::kCallRosterHeaderSize));
            if (!header) {
                continue;
            }
            const auto entries = velmor::ParseCallRosterEntries(
                Take(input, size_t{header->count} * velmor::kCallRosterEntrySize));
            if (entries) {
                (void)velmor::call::ApplyRoster(*header, *entries, state, decoder);
            }
            continue;
        }
        const auto header = velmor::ParseCameraHeader(Take(input, velmor::kCameraHeaderSize));
        if (!header) {
            continue;
        }
        const auto payload = Take(input, header->payloadLength);
        if (header->IsShare()) {
            decoder.DecodeShare(*header, payload.data(), payload.size(), state);
        } else {
            decoder.Decode(*header, payload.data(), payload.size(), state);
        }
    }
    return 0;
}
