/*
 * Builds peers for the hostile runs. HoldOpen keeps a pool of plain connections open and replaces
 * each one the host closes. RandomBytes and MutatedMessage turn a seed into repeatable byte
 * strings: the latter encodes one of three message kinds and usually then flips one byte.
 */
#include "bench/hostile/hostile_peers.h"

#include <sys/socket.h>

#include <random>
#include <thread>

#include "protocol/chat_message.h"
#include "protocol/clipboard_chunk_message.h"
#include "protocol/input_packet.h"

namespace velmor::hostile {

// Every 100 ms it drops peers that are not connected or whose recv returns 0, an orderly close;
// recv with MSG_DONTWAIT returns -1 when no data waits, which keeps the peer. It then refills to
// count, checking stop so a stopping run opens no more. The held connections are destroyed when
// the function returns.
void HoldOpen(const std::string& from, const test::HostTarget& target, int count,
              const std::atomic<bool>& stop) {
    std::vector<std::unique_ptr<test::OpeningClient>> held;
    while (!stop) {
        std::erase_if(held, [](const auto& peer) {
            char byte = 0;
            return !peer->Connected() || recv(peer->Socket(), &byte, 1, MSG_DONTWAIT) == 0;
        });
        while (static_cast<int>(held.size()) < count && !stop) {
            held.push_back(std::make_unique<test::OpeningClient>(from, target));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The same seed and size always give the same bytes.
std::vector<uint8_t> RandomBytes(uint32_t seed, size_t size) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

std::vector<uint8_t> MutatedMessage(uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> message;
    // random() % 3 picks the kind: an input packet, a chat message or a clipboard chunk.
    switch (random() % 3) {
        case 0: {
            InputPacket packet;
            // msg falls in 1200 to 1259, and pointerOrValue in 0 to 63 also sets the tail length
            // when msg is the clipboard chunk code.
            packet.msg = 1200 + random() % 60;
            packet.value = random();
            packet.pointerOrValue = random() % 64;
            packet.flags = random() % 4;
            const auto bytes = EncodeInputPacket(packet);
            message.assign(bytes.begin(), bytes.end());
            if (packet.msg == static_cast<uint32_t>(InputControlCode::ClipboardChunk)) {
                // Uses the same seed as this function's generator, so the tail repeats that
                // generator's first outputs truncated to bytes.
                const auto tail = RandomBytes(seed, packet.pointerOrValue);
                message.insert(message.end(), tail.begin(), tail.end());
            }
            break;
        }
        case 1: {
            const auto chat = EncodeChatMessage(ChatHeader{}, "mutated line");
            message = *chat;
            break;
        }
        default: {
            const auto payload = RandomBytes(seed, 1 + random() % 200);
            // Chunk kind 1 to 3 and payload 1 to 200 bytes. If encoding fails the message stays
            // empty and is returned unmutated.
            const auto chunk =
                EncodeClipboardChunk(static_cast<uint8_t>(1 + random() % 3), random(), payload, 0);
            if (chunk) {
                message = *chunk;
            }
            break;
        }
    }
    // One byte changed somewhere in most messages.
    if (!message.empty() && random() % 4 != 0) {
        message[random() % message.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    }
    return message;
}

}  // namespace velmor::hostile
