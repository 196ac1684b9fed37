#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "foundation/crypto/secure_channel.h"
#include "protocol/session_channel_io.h"
#include "tests/support/socket_pair.h"
#include "tests/viewer/recording_viewer_observer.h"
#include "viewer/viewer_service.h"
#include "viewer/viewer_session.h"

namespace velmor::test {

// A viewer session accepted over a real encrypted loopback connection, with the host's
// end read by the session stream reader. The session owns a duplicate of its socket so
// that it may close it without touching the pair's own descriptors. It belongs to the
// test's own viewer service, whose reports the test reads after pumping the main queue.
class AcceptedSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session_->socket = ::dup(sockets_.First());
        auto channel = std::make_unique<SecureChannel>();
        bool hostOk = false;
        std::thread host(
            [&] { hostOk = hostChannel_.Handshake(sockets_.Second(), false, "DirectLanHost"); });
        const bool viewerOk = channel->Handshake(session_->socket, true, "CLIENT");
        host.join();
        ASSERT_TRUE(hostOk && viewerOk);
        session_->Attach(std::move(channel));
        session_->authorised = true;
        session_->streaming = true;
        session_->running = true;
    }

    void TearDown() override { session_->CloseSocket(); }

    SessionMessage ReadAtHost() {
        auto message = hostReader_.ReadNext();
        EXPECT_TRUE(message.has_value());
        return message ? *message : SessionMessage{};
    }

    RecordingViewerObserver reports_;
    media::CallService calls_;
    ClipboardSync clipboard_;
    ViewerService viewer_{reports_, calls_, clipboard_};
    SocketPair sockets_ = SocketPair::LoopbackTcp();
    SecureChannel hostChannel_;
    std::shared_ptr<ViewerSession> session_ = std::make_shared<ViewerSession>();
    SessionStreamReader hostReader_{StreamReaderRole::kHost, ChannelReadExactly(hostChannel_)};
};

}  // namespace velmor::test
