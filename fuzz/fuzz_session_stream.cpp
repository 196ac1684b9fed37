// Any byte sequence as the session stream of either end: the first byte picks the end
// that reads, the rest is the stream, read message by message until it ends or is out
// of step.
#include <cstdint>
#include <cstring>
#include <span>

#include "protocol/session_stream_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto role =
        (data[0] & 1) != 0 ? velmor::StreamReaderRole::kViewer : velmor::StreamReaderRole::kHost;
    std::span<const uint8_t> rest(data + 1, size - 1);
    velmor::SessionStreamReader reader(role, [&rest](std::span<uint8_t> out) {
        if (out.size() > rest.size()) {
            return false;
        }
        std::memcpy(out.data(), rest.data(), out.size());
        rest = rest.subspan(out.size());
        return true;
    });
    while (true) {
        auto message = reader.ReadNext();
        if (!message || message->verdict == velmor::MessageVerdict::kEndSession) {
            return 0;
        }
        if (message->verdict != velmor::MessageVerdict::kAccepted) {
            continue;
        }
        if (message->magic == velmor::kMagicCallRoster) {
            (void)velmor::ParseCallRosterEntries(message->payload);
        }
        if (const auto* input = std::get_if<velmor::InputPacket>(&message->header)) {
            (void)velmor::ClipboardChunkFromInput(*input).MoreFollow();
        }
    }
}
