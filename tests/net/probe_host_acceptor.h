#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/host_service.h"
#include "host/host_viewer_connection.h"
#include "tests/support/loopback_listener.h"

namespace velmor::test {

// The listener of a host probe: every connection to a free loopback port is served as a
// viewer of `host`, each on a thread of its own, with `closed` told when one ends. Gone,
// it stops listening and closes and joins every connection.
class ProbeHostAcceptor {
  public:
    ProbeHostAcceptor(HostService& host, std::string tag, std::function<void()> closed = {})
        : host_(host), tag_(std::move(tag)), closed_(std::move(closed)) {
        listener_ = ListenOnLoopback(port_);
        if (listener_ >= 0)
            acceptor_ = std::thread([this] { Accept(); });
    }
    ~ProbeHostAcceptor() {
        if (listener_ < 0)
            return;
        shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        host_.connections.CloseAll();
        for (auto& connection : connections_)
            connection.join();
        close(listener_);
    }
    ProbeHostAcceptor(const ProbeHostAcceptor&) = delete;
    ProbeHostAcceptor& operator=(const ProbeHostAcceptor&) = delete;

    bool Listening() const { return listener_ >= 0; }
    uint16_t Port() const { return port_; }

  private:
    void Accept() {
        for (;;) {
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            connections_.emplace_back([this, connection] {
                RunHostViewerConnection(host_, connection, tag_.c_str(), false);
                close(connection);
                if (closed_)
                    closed_();
            });
        }
    }

    HostService& host_;
    const std::string tag_;
    const std::function<void()> closed_;
    uint16_t port_ = 0;
    int listener_ = -1;
    std::thread acceptor_;
    std::vector<std::thread> connections_;
};

}  // namespace velmor::test
