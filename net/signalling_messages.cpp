/*
 * Turns the signalling protocol into text and back. The Compose functions build single-line JSON
 * objects, ParseServerLine reads one received line into the ServerMessage variant, and
 * SignallingLineBuffer splits the TCP byte stream into those lines. Parsing never throws: a bad
 * document or a key of the wrong type becomes MalformedServerLine, and an unknown "type" becomes
 * OtherServerMessage. The buffer is fed with Append and then drained with NextLine until that
 * returns false.
 */
#include "net/signalling_messages.h"

#include <nlohmann/json.hpp>

namespace velmor {
namespace {

using Json = nlohmann::json;
// Composed messages keep their keys in the order written, "type" first.
using OrderedJson = nlohmann::ordered_json;

// An indent of -1 gives the compact form with no line feeds inside, so the appended feed is the
// only one and ends the message; ensure_ascii false keeps non-ASCII text as UTF-8 bytes.
std::string Line(const OrderedJson& message) {
    // Replaces invalid UTF-8 instead of throwing: the values are our own text.
    return message.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

// The string at `key`: true with `out` empty when the key is absent, false when it
// holds something else than a string.
bool ReadString(const Json& object, const char* key, std::string& out) {
    const auto found = object.find(key);
    if (found == object.end()) {
        out.clear();
        return true;
    }
    if (!found->is_string()) {
        return false;
    }
    out = found->get<std::string>();
    return true;
}

std::vector<NetCandidate> ReadCandidates(const Json& object) {
    std::vector<NetCandidate> candidates;
    const auto list = object.find("candidates");
    if (list == object.end() || !list->is_array()) {
        return candidates;
    }
    for (const Json& entry : *list) {
        if (!entry.is_object()) {
            continue;
        }
        NetCandidate candidate;
        const auto port = entry.find("port");
        if (!ReadString(entry, "ip", candidate.ip) || candidate.ip.empty() ||
            !ReadString(entry, "type", candidate.type) || port == entry.end() ||
            !port->is_number_integer()) {
            continue;
        }
        // Reading the port as 64 bits lets an out-of-range value such as 70000 be dropped here
        // instead of wrapping when narrowed to uint16_t.
        const auto value = port->get<int64_t>();
        if (value < 1 || value > 65535) {
            continue;
        }
        candidate.port = static_cast<uint16_t>(value);
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

ServerMessage ReadPeerInfo(const Json& object) {
    PeerInfo info;
    if (!ReadString(object, "session_id", info.sessionId) ||
        !ReadString(object, "session_token", info.sessionToken) ||
        !ReadString(object, "peer_id", info.peerId) || !ReadString(object, "role", info.role)) {
        // One non-string key rejects the whole introduction, while absent keys read as empty, so a
        // peer_info with none of them still parses.
        return MalformedServerLine{"peer_info with a value that is not a string"};
    }
    info.candidates = ReadCandidates(object);
    return info;
}

}  // namespace

std::string ComposeRegisterLine(const std::string& deviceId, const std::string& lanIp,
                                uint16_t lanPort) {
    return Line({{"type", "register"}, {"id", deviceId}, {"lan_ip", lanIp}, {"lan_port", lanPort}});
}

std::string ComposeHeartbeatLine() {
    return Line({{"type", "heartbeat"}});
}

std::string ComposeConnectRequestLine(const std::string& targetId) {
    return Line({{"type", "connect_request"}, {"target_id", targetId}});
}

std::string ComposeUdpProbe(const std::string& deviceId, const std::string& token) {
    std::string probe = Line({{"type", "udp_probe"}, {"id", deviceId}, {"token", token}});
    // Drops the line feed that Line appended, because the probe travels as one UDP datagram whose
    // boundary already ends it.
    probe.pop_back();
    return probe;
}

ServerMessage ParseServerLine(std::string_view line) {
    // With exceptions off, unparsable text, an empty line included, yields a discarded value,
    // which is not an object.
    const Json object = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!object.is_object()) {
        return MalformedServerLine{"not a JSON object"};
    }
    std::string type;
    if (!ReadString(object, "type", type)) {
        return MalformedServerLine{"\"type\" is not a string"};
    }
    if (type == "register_ack") {
        RegisterAck ack;
        if (!ReadString(object, "token", ack.token)) {
            return MalformedServerLine{"register_ack with a token that is not a string"};
        }
        return ack;
    }
    if (type == "peer_info") {
        return ReadPeerInfo(object);
    }
    if (type == "error") {
        ServerError error;
        if (!ReadString(object, "message", error.message)) {
            return MalformedServerLine{"error with a message that is not a string"};
        }
        return error;
    }
    return OtherServerMessage{};
}

bool SignallingLineBuffer::Append(std::string_view bytes) {
    // Everything from the first zero byte in this chunk on is dropped; for "ab\0cd\n" only "ab" is
    // kept, so that line stays unfinished until a later chunk brings a feed.
    pending_.append(bytes.substr(0, bytes.find('\0')));
    // The caller takes the complete lines after each append, so the buffer never holds
    // more than one over-long line and a chunk.
    size_t start = 0;
    // Measures each complete line still held and then the unfinished tail, whose end is the
    // buffer's size; the loop stops after that tail.
    while (start <= pending_.size()) {
        const auto feed = pending_.find('\n', start);
        const size_t end = feed == std::string::npos ? pending_.size() : feed;
        if (end - start > kMaxLineBytes) {
            return false;
        }
        if (feed == std::string::npos) {
            break;
        }
        start = feed + 1;
    }
    return true;
}

bool SignallingLineBuffer::NextLine(std::string& line) {
    const auto feed = pending_.find('\n');
    if (feed == std::string::npos) {
        return false;
    }
    // Copies up to the feed and then erases the feed too, so the next call starts at the following
    // line; a lone "\n" yields an empty line.
    line.assign(pending_, 0, feed);
    pending_.erase(0, feed + 1);
    return true;
}

}  // namespace velmor
