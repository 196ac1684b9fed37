// A home whose disk is full while a session runs: what the person would miss after a
// restart is said on screen, once, and the files stay the last whole ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "foundation/connection_history.h"
#include "foundation/crypto/static_key.h"
#include "host/known_devices.h"
#include "tests/net/remote_session_fixture.h"
#include "tests/support/test_requirements.h"
#include "tests/support/tmpfs_mount.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using namespace test;

size_t LinesWith(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
        return line.find(part) != std::string::npos;
    }));
}

// The data folder of the one home that host and viewer share fills up after an earlier
// run saved a session and a known device. A first-time viewer is admitted twice: the host
// ends the first session, the viewer the second. Host and viewer each say once that their
// file could not be saved, and a restart reads the files as the earlier run left them:
// neither the new sessions nor the new device.
TEST_F(RemoteSessionTest, AFullHomeSaysOnceWhatItCannotSaveAndKeepsTheLastWholeFiles) {
    NetworkNamespace machine;
    VELMOR_SKIP_UNLESS(machine.Ready(), "a private network namespace needs root and iproute2");
    const TmpfsMount disk(256 * 1024, home_.AppData());
    VELMOR_SKIP_UNLESS(disk.Mounted(), "a small tmpfs could not be mounted (mounting needs root)");
    const fs::path historyFile = home_.AppData() / "connection_history.txt";
    const fs::path knownFile = home_.AppData() / "known_devices.dat";
    {
        ConnectionHistory earlier(historyFile);
        earlier.RecordDuration(earlier.Record(L"10.0.0.7", ConnectionHistory::Outcome::Lan), 42);
    }
    sessionauth::DeviceKey earlierDevice{};
    earlierDevice.fill(7);
    sessionauth::KnownDevices(knownFile).Admitted(earlierDevice, {});
    const std::string historyBefore = ReadFile(historyFile);
    const std::string knownBefore = ReadFile(knownFile);
    disk.Fill();
    ASSERT_NO_FATAL_FAILURE(ServeFrom(machine, false));

    auto first = Dial(machine, "127.0.0.1");
    ASSERT_TRUE(first) << "the first dial did not become an accepted session";
    std::vector<HostedSession> hosted;
    ASSERT_TRUE(PumpUntil([&] {
        hosted = hostService_.hosted.Snapshot();
        return !hosted.empty();
    }));
    ASSERT_TRUE(hostService_.hosted.End(hosted.front().id));
    const std::weak_ptr<ViewerSession> ended = first;
    first.reset();
    ASSERT_TRUE(PumpUntil([&] { return ended.expired() && viewer_.Sessions().Snapshot().empty(); }))
        << "the session the host ended is still open";
    HangUp(Dial(machine, "127.0.0.1"));

    const std::string historySaid = "[!] History could not be saved to '" + historyFile.string() +
                                    "' (No space left on device): the connections and session "
                                    "lengths it shows from now on are gone after a restart.";
    const std::string knownSaid =
        "[!] The list of known devices could not be saved to '" + knownFile.string() +
        "' (No space left on device): a device admitted from now on is not known after a "
        "restart.";
    PumpUntil([&] { return activity_.Has(historySaid) && activity_.Has(knownSaid); });
    EXPECT_EQ(LinesWith(activity_.lines, "History could"), 1u);
    EXPECT_EQ(LinesWith(activity_.lines, "The list of known devices could"), 1u);
    EXPECT_TRUE(activity_.Has(historySaid));
    EXPECT_TRUE(activity_.Has(knownSaid));
    const std::vector<ConnectionHistory::Entry> shown = viewer_.History().Snapshot();
    ASSERT_EQ(shown.size(), 3u) << "the sessions this run are shown while it runs";
    EXPECT_EQ(shown[1].ending, ConnectionHistory::Ending::Ended);

    EXPECT_EQ(ReadFile(historyFile), historyBefore);
    EXPECT_EQ(ReadFile(knownFile), knownBefore);
    ConnectionHistory restartedHistory(historyFile);
    const std::vector<ConnectionHistory::Entry> read = restartedHistory.Snapshot();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].target, L"10.0.0.7");
    EXPECT_EQ(read[0].seconds, 42u);
    const sessionauth::KnownDevices restartedKnown(knownFile);
    EXPECT_TRUE(restartedKnown.Knows(earlierDevice, {}));
    EXPECT_FALSE(restartedKnown.Knows(crypto::LocalStaticKey().publicKey, {}));
    EXPECT_TRUE(hostService_.knownDevices.Knows(crypto::LocalStaticKey().publicKey, {}))
        << "known while this run lasts";
}

}  // namespace
}  // namespace velmor
