/*
 * Manages one socket and the thread that serves it, plus small helpers for binding, socket options
 * and reporting a port that is taken. Start hands the socket to the thread. Stop sets the flag,
 * wakes any pause, shuts the socket down to release a blocked call, joins the thread and only then
 * closes the socket.
 */
#include "net/socket_thread.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/process_state.h"

namespace velmor {

void SocketThread::Start(int socket, std::function<void(int socket)> body) {
    socket_ = socket;
    stopping_ = false;
    // Assigning to thread_ while it still holds a joinable thread terminates the program, so a
    // Stop must come between two calls to Start.
    thread_ = std::thread([socket, body = std::move(body)] { body(socket); });
}

void SocketThread::Stop() {
    // Returns at once when the socket was never started or is already stopped, so the destructor
    // does nothing after an explicit Stop.
    if (socket_ < 0) {
        return;
    }
    stopping_ = true;
    stopped_.Notify();
    ::shutdown(socket_, SHUT_RDWR);
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(socket_);
    socket_ = -1;
}

bool SocketThread::Running() const {
    // Also false once the whole application stops running, even when Stop was not called.
    return !stopping_ && g_appRunning;
}

bool SocketThread::PauseFor(std::chrono::milliseconds limit) const {
    stopped_.WaitFor(limit, [this] { return stopping_.load(); });
    return Running();
}

uint16_t SocketThread::Port() const {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (socket_ < 0 || getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

void AllowQuickRebind(int socket) {
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
}

void AllowBroadcast(int socket) {
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
}

void ReportPortTaken(ActivityJournal& activity, const char* protocol, uint16_t port, int error) {
    activity.Append(std::string("[!] Could not take ") + protocol + " port " +
                    std::to_string(port) + ": " + std::strerror(error) +
                    (error == EADDRINUSE ? " - is another copy of Velmor Remote running?" : ""));
}

bool BindAnyAddress(int socket, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    return bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace velmor
