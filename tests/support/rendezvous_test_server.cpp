/*
 * Runs the rendezvous service for tests on three listening sockets, each with its own thread.
 * Signalling lines are recorded and answered, UDP probes record a registered client's public
 * mapping, and relay connections are paired by their session line and then copied both ways. All
 * shared state sits behind mutex_, and changed_ wakes waiters whenever it changes. Stop clears
 * running_, shuts every socket so blocked calls return, then joins every thread, including those
 * spawned meanwhile.
 */
#include "tests/support/rendezvous_test_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <random>

namespace velmor::test {
namespace {

using Json = nlohmann::json;

// Partial signalling lines above this size end the connection; relay session lines have the
// smaller cap below.
constexpr size_t kMaxLineBytes = 64 * 1024;
constexpr size_t kMaxRelayLineBytes = 1024;

std::string Dotted(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return text;
}

// Loops over partial sends; MSG_NOSIGNAL makes writing to a closed peer fail here instead of
// raising SIGPIPE.
bool SendText(int socket, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string Line(const Json& message) {
    return message.dump() + "\n";
}

// One generator is shared by all serving threads, hence the mutex.
std::string RandomHex(size_t digits) {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard lock(mutex);
    std::string text;
    for (size_t i = 0; i < digits; ++i) {
        text += "0123456789abcdef"[random() % 16];
    }
    return text;
}

// Parsing without exceptions means any line that is not an object with a string "type" yields an
// empty type instead of throwing.
std::string TypeOf(const std::string& line) {
    const Json message = Json::parse(line, nullptr, false);
    if (message.is_object() && message.contains("type") && message["type"].is_string()) {
        return message["type"].get<std::string>();
    }
    return {};
}

// E.g. 1500 ms becomes 1 s and 500000 µs; zero clears the time-out, so recv blocks without end.
void SetReceiveTimeout(int socket, std::chrono::milliseconds limit) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(limit.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value));
}

}  // namespace

RendezvousTestServer::RendezvousTestServer(Ports ports, std::chrono::milliseconds unpairedLimit)
    : requested_(ports), unpairedLimit_(unpairedLimit) {}

RendezvousTestServer::~RendezvousTestServer() {
    Stop();
}

// `bound` receives the port actually bound, so a requested 0 becomes the system's choice. Only a
// fully set-up socket enters openSockets_; on any failure it is closed here and -1 returned.
int RendezvousTestServer::Listen(int type, uint16_t port, uint16_t& bound) {
    const int socket = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return -1;
    }
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    socklen_t length = sizeof(address);
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        (type == SOCK_STREAM && listen(socket, 16) != 0) ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(socket);
        return -1;
    }
    bound = ntohs(address.sin_port);
    openSockets_.push_back(socket);
    return socket;
}

bool RendezvousTestServer::Start() {
    std::lock_guard lock(mutex_);
    signallingSocket_ = Listen(SOCK_STREAM, requested_.signalling, bound_.signalling);
    probeSocket_ = Listen(SOCK_DGRAM, requested_.probe, bound_.probe);
    relaySocket_ = Listen(SOCK_STREAM, requested_.relay, bound_.relay);
    // If any socket fails, no thread starts, but those already bound stay in openSockets_ until
    // Stop.
    running_ = signallingSocket_ >= 0 && probeSocket_ >= 0 && relaySocket_ >= 0;
    if (running_) {
        threads_.emplace_back([this] { AcceptSignalling(); });
        threads_.emplace_back([this] { ReceiveProbes(); });
        threads_.emplace_back([this] { AcceptRelay(); });
    }
    return running_;
}

void RendezvousTestServer::Stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // With running_ false under the lock, Spawn adds no more threads, so the join loop below
        // ends.
        running_ = false;
        for (int socket : openSockets_) {
            shutdown(socket, SHUT_RDWR);
        }
    }
    changed_.notify_all();
    // Threads still running may start others until they see the flag; join them too.
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        if (threads.empty()) {
            break;
        }
        for (auto& thread : threads) {
            thread.join();
        }
        threads.clear();
    }
    // Descriptors are closed only after all threads have joined, so none still uses a number the
    // system could hand out again.
    std::lock_guard lock(mutex_);
    for (int socket : openSockets_) {
        close(socket);
    }
    openSockets_.clear();
    clients_.clear();
    waiting_.clear();
}

bool RendezvousTestServer::Running() {
    std::lock_guard lock(mutex_);
    return running_;
}

void RendezvousTestServer::Spawn(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (running_) {
        threads_.emplace_back(std::move(work));
    }
}

void RendezvousTestServer::AnswerRegistrations(bool answer) {
    std::lock_guard lock(mutex_);
    answerRegistrations_ = answer;
}

// The socket is looked up under the lock but written outside it, so a slow peer holds up no other
// thread.
bool RendezvousTestServer::SendRaw(const std::string& id, const std::string& bytes) {
    int socket = -1;
    {
        std::lock_guard lock(mutex_);
        const auto found = clients_.find(id);
        if (found == clients_.end()) {
            return false;
        }
        socket = found->second.socket;
    }
    return SendText(socket, bytes);
}

// Re-parses every kept line on each wake, counting matches from all connections, ended ones
// included.
bool RendezvousTestServer::WaitForLines(const std::string& type, size_t count,
                                        std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        return static_cast<size_t>(std::ranges::count_if(
                   lines_, [&](const std::string& line) { return TypeOf(line) == type; })) >= count;
    });
}

std::vector<std::string> RendezvousTestServer::Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool RendezvousTestServer::WaitForRegistration(const std::string& id, bool withProbe,
                                               std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // With `withProbe`, the wait also needs the nonzero probe port that ReceiveProbes stores.
    return changed_.wait_for(lock, limit, [&] {
        const auto found = clients_.find(id);
        return found != clients_.end() && (!withProbe || found->second.probePort != 0);
    });
}

size_t RendezvousTestServer::RelayPairs() {
    std::lock_guard lock(mutex_);
    return relayPairs_;
}

size_t RendezvousTestServer::SignallingConnections() {
    std::lock_guard lock(mutex_);
    return signallingConnections_;
}

void RendezvousTestServer::AcceptSignalling() {
    while (Running()) {
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        const int socket =
            accept4(signallingSocket_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (socket < 0) {
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            openSockets_.push_back(socket);
            ++signallingConnections_;
        }
        // Each connection is served on its own thread together with the peer's dotted address;
        // failed accepts loop back to the running check.
        Spawn([this, socket, source = Dotted(peer)] { ServeSignalling(socket, source); });
    }
}

// Bytes are buffered until a newline, e.g. receiving "a\nb" handles "a" and keeps "b" for the next
// read.
void RendezvousTestServer::ServeSignalling(int socket, std::string source) {
    std::string pending;
    std::string registeredId;
    std::array<char, 4096> chunk{};
    while (Running()) {
        const ssize_t received = recv(socket, chunk.data(), chunk.size(), 0);
        if (received <= 0) {
            break;
        }
        pending.append(chunk.data(), static_cast<size_t>(received));
        for (auto feed = pending.find('\n'); feed != std::string::npos; feed = pending.find('\n')) {
            const std::string line = pending.substr(0, feed);
            pending.erase(0, feed + 1);
            HandleLine(socket, source, line, registeredId);
        }
        if (pending.size() > kMaxLineBytes) {
            break;
        }
    }
    // The socket stays open until Stop closes it. Only an entry still held by this socket is
    // erased, so one registered by another connection remains.
    shutdown(socket, SHUT_RDWR);
    std::lock_guard lock(mutex_);
    const auto found = clients_.find(registeredId);
    if (found != clients_.end() && found->second.socket == socket) {
        clients_.erase(found);
    }
}

void RendezvousTestServer::HandleLine(int socket, const std::string& source,
                                      const std::string& line, std::string& registeredId) {
    const Json message = Json::parse(line, nullptr, false);
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    changed_.notify_all();
    const std::string type = TypeOf(line);
    if (type == "register" && message.contains("id") && message["id"].is_string()) {
        const std::string id = message["id"].get<std::string>();
        std::unique_lock lock(mutex_);
        const auto held = clients_.find(id);
        // An id held by another connection is refused with id_in_use and this connection is shut
        // down, ending its read loop. The same socket registering again overwrites its entry and
        // gets a new token.
        if (held != clients_.end() && held->second.socket != socket) {
            lock.unlock();
            SendText(socket, Line({{"type", "error"}, {"message", "id_in_use"}}));
            shutdown(socket, SHUT_RDWR);
            return;
        }
        Client& client = clients_[id];
        client.socket = socket;
        client.lanIp = message.value("lan_ip", "");
        client.lanPort = message.value("lan_port", int64_t{0});
        client.tcpSource = source;
        client.token = RandomHex(16);
        registeredId = id;
        // Copied under the lock so the acknowledgement goes out after unlocking, once waiters have
        // been woken to see the entry.
        const bool answer = answerRegistrations_;
        const std::string token = client.token;
        lock.unlock();
        changed_.notify_all();
        if (answer) {
            SendText(socket, Line({{"type", "register_ack"}, {"token", token}}));
        }
    } else if (type == "connect_request" && message.contains("target_id") &&
               message["target_id"].is_string()) {
        // The requester is the id this connection registered; if it never registered, Introduce
        // finds no viewer and answers target_offline.
        Introduce(registeredId, socket, message["target_id"].get<std::string>());
    }
}

// Both sides get a peer_info with the same session id and token, naming the other side and its
// candidates. The role is the receiver's, with the requester as viewer. srflx is listed only once
// a probe has set probePort.
void RendezvousTestServer::Introduce(const std::string& viewerId, int viewerSocket,
                                     const std::string& targetId) {
    const auto candidates = [](const Client& client) {
        Json list = Json::array();
        list.push_back({{"type", "host"}, {"ip", client.lanIp}, {"port", client.lanPort}});
        if (client.probePort != 0) {
            list.push_back({{"type", "srflx"}, {"ip", client.probeIp}, {"port", client.probePort}});
        }
        return list;
    };
    std::unique_lock lock(mutex_);
    const auto target = clients_.find(targetId);
    const auto viewer = clients_.find(viewerId);
    if (target == clients_.end() || viewer == clients_.end()) {
        lock.unlock();
        SendText(viewerSocket, Line({{"type", "error"}, {"message", "target_offline"}}));
        return;
    }
    // E.g. the first session id is "s1-" followed by 8 hex digits; the token has 32.
    std::string sessionId = "s";
    sessionId += std::to_string(nextSession_++);
    sessionId += '-';
    sessionId += RandomHex(8);
    const std::string token = RandomHex(32);
    const auto introduction = [&](const std::string& peerId, const char* role, const Client& peer) {
        return Line({{"type", "peer_info"},
                     {"session_id", sessionId},
                     {"session_token", token},
                     {"peer_id", peerId},
                     {"role", role},
                     {"candidates", candidates(peer)}});
    };
    const std::string toViewer = introduction(targetId, "viewer", target->second);
    const std::string toHost = introduction(viewerId, "host", viewer->second);
    const int hostSocket = target->second.socket;
    // Messages are built under the lock since they read client entries, and sent after unlocking,
    // host first.
    lock.unlock();
    SendText(hostSocket, toHost);
    SendText(viewerSocket, toViewer);
}

void RendezvousTestServer::ReceiveProbes() {
    std::array<char, 2048> buffer{};
    while (Running()) {
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t received = recvfrom(probeSocket_, buffer.data(), buffer.size(), 0,
                                          reinterpret_cast<sockaddr*>(&from), &length);
        if (received <= 0) {
            continue;
        }
        const Json probe =
            Json::parse(std::string(buffer.data(), static_cast<size_t>(received)), nullptr, false);
        if (!probe.is_object() || probe.value("type", "") != "udp_probe") {
            continue;
        }
        std::lock_guard lock(mutex_);
        const auto client = clients_.find(probe.value("id", ""));
        // Only a probe naming a registered id with the token from its acknowledgement stores the
        // datagram's source as that id's public mapping.
        if (client != clients_.end() && probe.value("token", "") == client->second.token) {
            client->second.probeIp = Dotted(from);
            client->second.probePort = ntohs(from.sin_port);
            changed_.notify_all();
        }
    }
}

void RendezvousTestServer::AcceptRelay() {
    while (Running()) {
        const int socket = accept4(relaySocket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            openSockets_.push_back(socket);
        }
        Spawn([this, socket] { ServeRelay(socket); });
    }
}

void RendezvousTestServer::ServeRelay(int socket) {
    // The time-out bounds how long a connection may stay silent before naming its session; a
    // closed, silent or over-long first line shuts the connection.
    SetReceiveTimeout(socket, unpairedLimit_);
    std::string received;
    std::array<char, 4096> chunk{};
    auto feed = std::string::npos;
    while (feed == std::string::npos && received.size() <= kMaxRelayLineBytes) {
        const ssize_t n = recv(socket, chunk.data(), chunk.size(), 0);
        if (n <= 0) {
            shutdown(socket, SHUT_RDWR);
            return;
        }
        received.append(chunk.data(), static_cast<size_t>(n));
        feed = received.find('\n');
    }
    if (feed == std::string::npos) {
        shutdown(socket, SHUT_RDWR);
        return;
    }
    // Cleared once the session is named, so an idle paired connection is not cut off.
    SetReceiveTimeout(socket, std::chrono::milliseconds(0));
    const std::string sessionId = received.substr(0, feed);
    const std::string rest = received.substr(feed + 1);

    std::unique_lock lock(mutex_);
    const auto partner = waiting_.find(sessionId);
    // The first connection for a session parks in waiting_; the second removes the entry and
    // serves both sockets, so the first thread just returns. On time-out or Stop, the waiter
    // removes itself and is shut down.
    if (partner == waiting_.end()) {
        waiting_[sessionId] = {socket, rest};
        const bool paired = changed_.wait_for(
            lock, unpairedLimit_, [&] { return !running_ || !waiting_.contains(sessionId); });
        if (!paired || !running_) {
            waiting_.erase(sessionId);
            lock.unlock();
            shutdown(socket, SHUT_RDWR);
        }
        return;
    }
    const auto [other, otherRest] = partner->second;
    // E.g. A sends "s\nhi" and waits; B sends "s\n" and receives "hi" before anything A sends
    // later.
    waiting_.erase(partner);
    ++relayPairs_;
    lock.unlock();
    changed_.notify_all();
    // What each end sent after its line reaches the other before anything newer.
    SendText(socket, otherRest);
    SendText(other, rest);
    // One direction runs on a new thread, the other on this one.
    Spawn([this, from = other, to = socket] { Pump(from, to); });
    Pump(socket, other);
}

// Runs until either side ends or a send fails, then shuts both so the pump going the other way
// returns too.
void RendezvousTestServer::Pump(int from, int to) {
    std::array<char, 16384> chunk{};
    for (;;) {
        const ssize_t n = recv(from, chunk.data(), chunk.size(), 0);
        if (n <= 0 || !SendText(to, std::string(chunk.data(), static_cast<size_t>(n)))) {
            break;
        }
    }
    shutdown(from, SHUT_RDWR);
    shutdown(to, SHUT_RDWR);
}

}  // namespace velmor::test
