#include "net/dial_failure_text.h"

#include <gtest/gtest.h>

#include <string>

namespace velmor {
namespace {

// Each failure of a dial by ID says what was tried and what is missing, in words, and
// never the server's bare code.
TEST(DialFailureTextTest, NamesTheCauseInWords) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {NoRendezvousText("123456789", ""),
         "No device with ID 123 456 789 answered on this network, and no rendezvous server is "
         "set to look further (rendezvous_server in ~/.config/Velmor/defaults.conf)."},
        {NoRendezvousText("", ""),
         "The device did not answer on this network, and no rendezvous server is set to look "
         "further (rendezvous_server in ~/.config/Velmor/defaults.conf)."},
        {NoRendezvousText("123456789", "203.0.113.9"),
         "No device with ID 123 456 789 answered on this network, and the rendezvous server "
         "203.0.113.9 cannot be reached."},
        {RendezvousRefusalText("987654321", "target_offline"),
         "No device with ID 987 654 321 answered on this network, and the rendezvous server has "
         "no device with that ID online."},
        {RendezvousRefusalText("987654321", ""),
         "No device with ID 987 654 321 answered on this network, and the rendezvous server could "
         "not reach it."},
        // A word the server made up is shown as printable text, cut short.
        {RendezvousRefusalText("987654321", "busy\n\x1b[2J" + std::string(60, 'x')),
         "No device with ID 987 654 321 answered on this network, and the rendezvous server could "
         "not reach it (it said \"busy??[2J" +
             std::string(31, 'x') + "\")."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, c.expected);
    }
}

}  // namespace
}  // namespace velmor
