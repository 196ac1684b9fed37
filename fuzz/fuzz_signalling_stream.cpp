#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "net/signalling_messages.h"

// Any bytes from the signalling server, cut into receives at the first byte's choice,
// must come apart into lines no longer than the limit and parse without a crash; every
// candidate read carries an address and a real port.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t piece = 1 + data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    velmor::SignallingLineBuffer buffer;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        if (!buffer.Append(bytes.substr(at, piece))) {
            return 0;
        }
        std::string line;
        while (buffer.NextLine(line)) {
            if (line.size() > velmor::SignallingLineBuffer::kMaxLineBytes) {
                std::abort();
            }
            const auto message = velmor::ParseServerLine(line);
            if (const auto* info = std::get_if<velmor::PeerInfo>(&message)) {
                for (const auto& candidate : info->candidates) {
                    if (candidate.ip.empty() || candidate.port == 0) {
                        std::abort();
                    }
                }
            }
        }
    }
    return 0;
}
