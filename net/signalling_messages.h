#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmor {

// One address candidate of a peer, as the signalling server announces it.
struct NetCandidate {
    std::string ip;
    // Announced by the server; used only for the punch.
    uint16_t port = 0;
    // "host" (an address of the peer's own interfaces), "srflx" (its public mapping as
    // the server saw it) or another kind, judged by its address alone.
    std::string type;
};

// The lines this machine sends the signalling server, each ended by one line feed.
// Values are escaped as JSON strings.
std::string ComposeRegisterLine(const std::string& deviceId, const std::string& lanIp,
                                uint16_t lanPort);
std::string ComposeHeartbeatLine();
std::string ComposeConnectRequestLine(const std::string& targetId);
// The UDP probe: one datagram, no line feed.
std::string ComposeUdpProbe(const std::string& deviceId, const std::string& token);

struct RegisterAck {
    std::string token;  // empty when the server sent none
};

// An introduction: "role" names this machine's part, "viewer" or "host".
struct PeerInfo {
    std::string sessionId;
    std::string sessionToken;
    std::string peerId;
    std::string role;
    std::vector<NetCandidate> candidates;
};

struct ServerError {
    std::string message;
};

// A well-formed line of a type this client does not act on.
struct OtherServerMessage {};

// A line that is not a JSON object, or whose keys have the wrong types.
struct MalformedServerLine {
    std::string reason;
};

using ServerMessage =
    std::variant<RegisterAck, PeerInfo, ServerError, OtherServerMessage, MalformedServerLine>;

// Reads one line from the server (without its line feed). Keys that are absent read as
// empty; a key of the wrong type makes the line malformed. A candidate without an "ip",
// or whose "port" is not an integer 1..65535, is dropped.
ServerMessage ParseServerLine(std::string_view line);

// Collects the signalling stream into lines. A line may arrive in pieces; a line
// longer than the limit means the peer does not speak this protocol.
class SignallingLineBuffer {
  public:
    static constexpr size_t kMaxLineBytes = 64 * 1024;

    // Appends received bytes up to the first zero byte among them. False when the
    // unfinished line has grown beyond kMaxLineBytes; the buffer is then useless.
    bool Append(std::string_view bytes);
    // Takes the next complete line, without its line feed; false when none is complete.
    bool NextLine(std::string& line);

  private:
    std::string pending_;
};

}  // namespace velmor
