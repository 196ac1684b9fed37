/*
 * Tests that LoadRendezvousServer takes the server address and its three ports from a defaults
 * lookup, and keeps each built-in port unless the lookup gives a valid one. It also checks that
 * DefaultsFileLookup reads keys from defaults.conf in the config directory of a temporary home.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "net/rendezvous_server.h"
#include "platform/folders.h"
#include "tests/support/temp_home.h"

namespace velmor {
namespace {

// Turns a map into a lookup, so each case can state its keys inline; a missing key yields no
// value.
DefaultsLookup From(std::map<std::string, std::string> values) {
    return [values](const std::string& key) -> std::optional<std::string> {
        const auto found = values.find(key);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
}

TEST(RendezvousServer, BuiltInPortsUnlessTheDefaultsFileSetsRealOnes) {
    const auto builtIn = LoadRendezvousServer(From({}));
    EXPECT_EQ(builtIn.address, "");
    EXPECT_EQ(builtIn.signallingPort, 9878);
    EXPECT_EQ(builtIn.probePort, 9879);
    EXPECT_EQ(builtIn.relayPort, 9880);

    const auto set = LoadRendezvousServer(From({{"rendezvous_server", "203.0.113.1"},
                                                {"signalling_port", "19878"},
                                                {"udp_probe_port", "1"},
                                                {"relay_port", "65535"}}));
    EXPECT_EQ(set.address, "203.0.113.1");
    EXPECT_EQ(set.signallingPort, 19878);
    // 1 and 65535, the ends of the port range, are both accepted as given.
    EXPECT_EQ(set.probePort, 1);
    EXPECT_EQ(set.relayPort, 65535);

    // Each of these falls back to 9880: empty, zero, above 65535, negative, trailing letters, a
    // leading space, a hex prefix, and digits far beyond any port.
    for (const char* bad : {"", "0", "65536", "-1", "98x", " 9878", "0x10", "99999999999"}) {
        EXPECT_EQ(LoadRendezvousServer(From({{"relay_port", bad}})).relayPort, 9880) << bad;
    }
}

TEST(RendezvousServer, ReadsKeysFromTheUsersDefaultsFile) {
    test::TempHome home;
    // Before the file is written, the lookup finds no value.
    EXPECT_FALSE(DefaultsFileLookup()("rendezvous_server"));

    ASSERT_TRUE(platform::CreatePrivateDirectories(platform::ConfigDir()));
    // A comment line, a key the loader does not use, and spaces around '=' all sit in the same
    // file; the address still comes out trimmed.
    std::ofstream(platform::ConfigDir() / "defaults.conf") << "# the office server\n"
                                                           << "UiTheme=dark\n"
                                                           << "rendezvous_server = 198.51.100.7\n"
                                                           << "relay_port=19880\n";
    const auto server = LoadRendezvousServer(DefaultsFileLookup());
    EXPECT_EQ(server.address, "198.51.100.7");
    EXPECT_EQ(server.relayPort, 19880);
    // The file sets no signalling_port, so the built-in 9878 stays.
    EXPECT_EQ(server.signallingPort, 9878);
}

}  // namespace
}  // namespace velmor
