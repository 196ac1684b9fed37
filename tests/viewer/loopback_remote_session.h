#pragma once

// Both ends of one remote session inside the process: the real host serving a loopback
// TCP connection (RunHostViewerConnection) and the real viewer dialled into it
// (RunViewerReceiveLoop). Used by the end-to-end tests and the latency benchmark.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/broadcast_engine.h"
#include "host/host_viewer_connection.h"
#include "platform/host_prompts.h"
#include "platform/main_queue.h"
#include "platform/memory/scripted_prompt_windows.h"
#include "tests/support/socket_pair.h"
#include "tests/support/wait_until.h"
#include "viewer/viewer_connection.h"
#include "viewer/viewer_service.h"

namespace velmor::test {

class LoopbackRemoteSession {
  public:
    // Sees every presented picture first, on the presenting thread, under the
    // compositor's lock.
    using PresentObserver =
        std::function<void(const uint8_t* pixels, uint32_t width, uint32_t height)>;

    // `host` serves the viewer, whose session is `viewer`'s; `viewer` asks its user for
    // the password in `windows`. `keepPictures` keeps a copy of the newest presented
    // picture for Picture(). `sockets` joins the viewer (first) to the host (second).
    LoopbackRemoteSession(HostService& host, ViewerService& viewer,
                          prompts::ScriptedPromptWindows& windows, bool keepPictures = true,
                          PresentObserver observer = {},
                          SocketPair sockets = SocketPair::LoopbackTcp())
        : hostService_(host),
          viewerService_(viewer),
          windows_(windows),
          keepPictures_(keepPictures),
          observer_(std::move(observer)),
          sockets_(std::move(sockets)) {}

    ~LoopbackRemoteSession() {
        if (started_) {
            session_->Close();
            ::shutdown(sockets_.Second(), SHUT_RDWR);
            WaitForBothEnds(test::kHangLimit);
            viewer_.join();
            host_.join();
        }
    }

    LoopbackRemoteSession(const LoopbackRemoteSession&) = delete;
    LoopbackRemoteSession& operator=(const LoopbackRemoteSession&) = delete;

    // Starts the host's connection thread and the viewer's receive thread; the viewer's
    // user types `secret` when the host asks for one. The calling thread is the
    // interface thread: it must pump the main queue (PumpUntil) while the session opens.
    void Start(const std::string& secret) {
        windows_.ScriptAnswer(prompts::ConsentAnswer::kAllow, secret);
        session_->id = viewerService_.Sessions().NextSessionId();
        session_->target = "127.0.0.1";
        session_->socket = ::dup(sockets_.First());
        host_ = std::thread([this] {
            RunHostViewerConnection(hostService_, sockets_.Second(), "DirectLanHost", false);
            // As the listener does: the connection is closed once its thread is done.
            ::shutdown(sockets_.Second(), SHUT_RDWR);
            hostDone_ = true;
        });
        auto present = [this](const uint8_t* pixels, uint32_t width, uint32_t height) {
            OnPresent(pixels, width, height);
            return true;
        };
        viewer_ = std::thread([this, present] {
            RunViewerReceiveLoop(viewerService_, session_, "127.0.0.1", present, {});
            viewerDone_ = true;
        });
        started_ = true;
    }

    // Runs the main queue until `done` holds; false when `timeout` passed first.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        if (!WaitUntilPumping(done, timeout))
            return false;
        platform::PumpMainQueue();
        return true;
    }

    bool WaitForBothEnds(std::chrono::milliseconds timeout) {
        return PumpUntil([this] { return hostDone_.load() && viewerDone_.load(); }, timeout);
    }

    // Waits until a presented picture satisfies `matches`; false after `timeout`.
    bool WaitForPicture(const std::function<bool(const std::vector<uint8_t>& pixels, uint32_t width,
                                                 uint32_t height)>& matches,
                        std::chrono::milliseconds timeout) {
        return PumpUntil(
            [&] {
                std::lock_guard lock(pictureMutex_);
                return presentCount_ > 0 && matches(picture_, width_, height_);
            },
            timeout);
    }

    // The host ends the connection, as a host that goes away does.
    void EndFromHost() { ::shutdown(sockets_.Second(), SHUT_RDWR); }
    // The viewer's user ends the session.
    void EndFromViewer() { session_->CloseAsAsked(); }

    std::vector<uint8_t> Picture(uint32_t& width, uint32_t& height) {
        std::lock_guard lock(pictureMutex_);
        width = width_;
        height = height_;
        return picture_;
    }
    uint64_t PresentCount() {
        std::lock_guard lock(pictureMutex_);
        return presentCount_;
    }

    const std::shared_ptr<ViewerSession>& Session() const { return session_; }
    bool HostDone() const { return hostDone_.load(); }
    bool ViewerDone() const { return viewerDone_.load(); }

  private:
    void OnPresent(const uint8_t* pixels, uint32_t width, uint32_t height) {
        if (observer_)
            observer_(pixels, width, height);
        std::lock_guard lock(pictureMutex_);
        ++presentCount_;
        if (keepPictures_) {
            picture_.assign(pixels, pixels + size_t{width} * height * 4);
            width_ = width;
            height_ = height;
        }
    }

    HostService& hostService_;
    ViewerService& viewerService_;
    prompts::ScriptedPromptWindows& windows_;
    const bool keepPictures_;
    PresentObserver observer_;
    SocketPair sockets_;
    std::shared_ptr<ViewerSession> session_ = std::make_shared<ViewerSession>();
    std::thread host_;
    std::thread viewer_;
    bool started_ = false;
    std::atomic<bool> hostDone_{false};
    std::atomic<bool> viewerDone_{false};
    std::mutex pictureMutex_;
    std::vector<uint8_t> picture_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint64_t presentCount_ = 0;
};

}  // namespace velmor::test
