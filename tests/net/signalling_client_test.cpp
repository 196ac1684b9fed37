/*
 * Tests that SignallingClient registers with a local RendezvousTestServer, sends heartbeats and
 * reconnects after a restart, an unanswered registration, a malformed line or an id still in use.
 * It also tests how connect requests land in the shared PendingRendezvousTargets. Reports records
 * what the client passes to its hooks, under an ObservedChanges lock, so tests can wait on it.
 * QuickSettings shortens the timers so that each reconnection happens within a test's wait.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/peer_connection_manager.h"
#include "net/signalling_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/observed_changes.h"
#include "tests/support/rendezvous_test_server.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using test::RendezvousTestServer;

constexpr const char* kDeviceId = "123456789";

// What a client reported to its interface.
class Reports {
  public:
    // The fixed LAN address is what the registration must carry; each other hook records its
    // argument under the observed lock.
    SignallingHooks Hooks() {
        SignallingHooks hooks;
        hooks.lanIp = [] { return std::string("10.9.8.7"); };
        hooks.relayOnline = [this](bool online) { Note([&] { online_.push_back(online); }); };
        hooks.dialFailed = [this](const std::string& message) {
            Note([&] { dialFailures_.push_back(message); });
        };
        hooks.requestUnavailable = [this](const std::string&, const std::string&) {
            Note([&] { ++unavailable_; });
        };
        return hooks;
    }
    // Counts every report of this state so far, so times = 2 waits for a second time online after
    // going offline.
    bool WaitForOnline(bool online, size_t times = 1) {
        return WaitUntil([&] { return std::ranges::count(online_, online) >= long(times); });
    }
    bool WaitForDialFailure(const std::string& message) {
        return WaitUntil([&] { return std::ranges::count(dialFailures_, message) > 0; });
    }
    // Read without waiting: a report made while RequestConnect runs is already counted.
    int Unavailable() {
        const auto lock = observed_.Lock();
        return unavailable_;
    }

  private:
    template <typename Change>
    void Note(Change change) {
        observed_.Note(change);
    }
    template <typename Done>
    bool WaitUntil(Done done) {
        return observed_.WaitUntil(done);
    }

    test::ObservedChanges observed_;
    std::vector<bool> online_;
    std::vector<std::string> dialFailures_;
    int unavailable_ = 0;
};

// Short timers, so reconnections happen within a test's patience; but a registration
// the server answers late on a busy machine is still answered.
SignallingSettings QuickSettings(test::RendezvousPorts ports) {
    SignallingSettings settings;
    settings.server = {"127.0.0.1", ports.signalling, ports.probe, ports.relay};
    settings.connectTimeout = 1s;
    settings.receiveTimeout = 100ms;
    // Kept long on purpose, so that only tests which lower it see an acknowledgement time out.
    settings.registerAckTimeout = std::chrono::minutes(2);
    settings.heartbeatInterval = 200ms;
    settings.reconnectPause = 100ms;
    settings.connectFailedPause = 100ms;
    settings.idInUsePause = 300ms;
    settings.requestWait = 300ms;
    return settings;
}

class SignallingClientTest : public ::testing::Test {
  protected:
    // Each test starts with a server on its own bound ports.
    void SetUp() override { ASSERT_TRUE(server_.Start()); }

    // Without a manager, the client registers with no probe.
    std::unique_ptr<SignallingClient> StartClient(const std::string& id = kDeviceId,
                                                  PeerConnectionManager* manager = nullptr) {
        auto client = std::make_unique<SignallingClient>(
            id, pending_, manager, QuickSettings(server_.BoundPorts()), reports_.Hooks());
        client->Start();
        return client;
    }

    RendezvousTestServer server_;
    PendingRendezvousTargets pending_;
    Reports reports_;
};

// Uses default peer settings, so the registration reports the manager's port as 9876.
TEST_F(SignallingClientTest, RegistersProbesFromTheManagersSocketAndSendsHeartbeats) {
    // No introduction comes, so no relayed viewer needs serving.
    PeerConnectionManager manager(pending_, {},
                                  PeerConnectionHooks([](int, const std::string&, bool) {}));
    ASSERT_TRUE(manager.Initialize());
    auto client = StartClient(kDeviceId, &manager);
    ASSERT_TRUE(server_.WaitForRegistration(kDeviceId, /*withProbe=*/true));
    EXPECT_TRUE(reports_.WaitForOnline(true));
    EXPECT_TRUE(server_.WaitForLines("heartbeat", 2));

    const auto lines = server_.Lines();
    ASSERT_FALSE(lines.empty());
    const auto registration = nlohmann::json::parse(lines.front(), nullptr, false);
    EXPECT_EQ(registration.value("type", ""), "register");
    EXPECT_EQ(registration.value("id", ""), kDeviceId);
    EXPECT_EQ(registration.value("lan_ip", ""), "10.9.8.7");
    EXPECT_EQ(registration.value("lan_port", 0), 9876);
    // The heartbeats went over the registration's own connection, with no reconnection in between.
    EXPECT_EQ(server_.SignallingConnections(), 1u);
}

TEST_F(SignallingClientTest, ComesBackAfterTheServerRestarts) {
    auto client = StartClient();
    ASSERT_TRUE(server_.WaitForRegistration(kDeviceId, false));
    ASSERT_TRUE(reports_.WaitForOnline(true));
    const auto ports = server_.BoundPorts();
    // Stopping the server must be reported as offline before the restart is dialled on the same
    // ports.
    server_.Stop();
    EXPECT_TRUE(reports_.WaitForOnline(false));

    RendezvousTestServer restarted(ports);
    ASSERT_TRUE(restarted.Start());
    EXPECT_TRUE(restarted.WaitForRegistration(kDeviceId, false));
    // A second online report shows the client registered again on the restarted server.
    EXPECT_TRUE(reports_.WaitForOnline(true, 2));
}

TEST_F(SignallingClientTest, ReconnectsWhenTheRegistrationIsNeverAnswered) {
    // The server receives registrations but never acknowledges them, so each one must time out.
    server_.AnswerRegistrations(false);
    test::LogCapture log;
    // No answer ever comes, so a short wait for it cuts nothing off.
    SignallingSettings settings = QuickSettings(server_.BoundPorts());
    settings.registerAckTimeout = 400ms;
    SignallingClient client(kDeviceId, pending_, nullptr, settings, reports_.Hooks());
    client.Start();
    // Three registrations over at least three connections show that the client gave up and
    // reconnected each time.
    EXPECT_TRUE(server_.WaitForLines("register", 3));
    EXPECT_GE(server_.SignallingConnections(), 3u);
    EXPECT_TRUE(log.WaitFor("[VPS] No register_ack within"));
}

// A server that does not speak the protocol is left: the client ends the connection and
// registers afresh, instead of acting on or hoarding what it sent.
TEST_F(SignallingClientTest, LeavesAConnectionThatCarriesMalformedOrOverlongLines) {
    auto client = StartClient();
    // Sent once with a newline and once without, so both a long complete line and an endless
    // unfinished one must end the connection.
    const std::string overlong(SignallingLineBuffer::kMaxLineBytes + 10, 'a');
    const std::string badLines[] = {
        "this is not json\n", "{\"type\":\"register_ack\"\n",
        "{\"type\":[1]}\n",   "{\"type\":\"peer_info\",\"session_id\":{}}\n",
        overlong + "\n",      overlong,
    };
    // Each bad line adds exactly one connection and one registration; this counter tracks both.
    size_t registrations = 1;
    for (const std::string& bad : badLines) {
        SCOPED_TRACE(bad.substr(0, 40));
        ASSERT_TRUE(server_.WaitForLines("register", registrations));
        ASSERT_TRUE(server_.WaitForRegistration(kDeviceId, false));
        ASSERT_TRUE(reports_.WaitForOnline(true, registrations));
        ASSERT_TRUE(server_.SendRaw(kDeviceId, bad));
        ++registrations;
        EXPECT_TRUE(server_.WaitForLines("register", registrations));
        EXPECT_EQ(server_.SignallingConnections(), registrations);
    }

    // Lines of other types, and empty lines, are no reason to leave.
    ASSERT_TRUE(reports_.WaitForOnline(true, registrations));
    // Empty lines and an unknown type arrive on the same connection; the connect request that
    // follows must still go out over it.
    ASSERT_TRUE(server_.SendRaw(kDeviceId, "\n{\"type\":\"news\",\"text\":\"hello\"}\n\n"));
    client->RequestConnect("999999999");
    EXPECT_TRUE(server_.WaitForLines("connect_request", 1));
    EXPECT_EQ(server_.SignallingConnections(), registrations);
}

TEST_F(SignallingClientTest, WaitsForAnIdStillInUseAndRegistersOnceItIsFree) {
    auto first = StartClient();
    ASSERT_TRUE(server_.WaitForRegistration(kDeviceId, false));
    test::LogCapture log;
    Reports secondReports;
    // Shares the first client's id, so the server refuses it until the first client is gone.
    SignallingClient second(kDeviceId, pending_, nullptr, QuickSettings(server_.BoundPorts()),
                            secondReports.Hooks());
    second.Start();
    EXPECT_TRUE(log.WaitFor("[VPS] Registration refused: id 123456789 still held"));
    // Dropping the first client frees the id, and the second client's retry then registers.
    first.reset();
    EXPECT_TRUE(secondReports.WaitForOnline(true));
}

TEST_F(SignallingClientTest, ASentRequestIsPendingAndTheServersRefusalReachesTheDial) {
    auto client = StartClient();
    ASSERT_TRUE(reports_.WaitForOnline(true));
    client->RequestConnect("555666777");
    // The target is pending as soon as RequestConnect returns, before any answer comes.
    EXPECT_TRUE(pending_.Contains("555666777"));
    // The server's refusal reaches the dial-failure hook, not the request-unavailable hook.
    EXPECT_TRUE(reports_.WaitForDialFailure("target_offline"));
    EXPECT_EQ(reports_.Unavailable(), 0);
}

TEST_F(SignallingClientTest, ARequestWithoutAConnectionIsReportedAndNotKept) {
    const auto ports = server_.BoundPorts();
    // Stopped before the client starts, so no connection ever exists.
    server_.Stop();
    SignallingClient client(kDeviceId, pending_, nullptr, QuickSettings(ports), reports_.Hooks());
    client.Start();
    client.RequestConnect("555666777");
    // Reported synchronously, and the target is never added to the pending set.
    EXPECT_EQ(reports_.Unavailable(), 1);
    EXPECT_FALSE(pending_.Contains("555666777"));
}

}  // namespace
}  // namespace velmor
