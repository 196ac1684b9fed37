/*
 * Tests CollectLanIps, which walks a getifaddrs-style linked list and keeps the IPv4 address of
 * each up, non-loopback entry in list order, and also runs ReadLocalAddresses on the live machine.
 * InterfaceList builds such a list by hand, so each case sets its own names, flags and address
 * families.
 */
#include "foundation/local_addresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>

#include <deque>

namespace velmor {
namespace {

// A hand-built interface list, as getifaddrs would return it.
class InterfaceList {
  public:
    // Addresses live in deques because emplace_back on a deque keeps references to earlier
    // elements valid, so the pointers handed to earlier entries stay good as the list grows.
    void AddIpv4(const char* name, const char* address, unsigned flags) {
        sockaddr_in& in = v4_.emplace_back();
        in.sin_family = AF_INET;
        inet_pton(AF_INET, address, &in.sin_addr);
        Add(name, reinterpret_cast<sockaddr*>(&in), flags);
    }
    void AddIpv6(const char* name, unsigned flags) {
        sockaddr_in6& in6 = v6_.emplace_back();
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = in6addr_loopback;
        Add(name, reinterpret_cast<sockaddr*>(&in6), flags);
    }
    void AddWithoutAddress(const char* name, unsigned flags) { Add(name, nullptr, flags); }
    const ifaddrs* Head() const { return entries_.empty() ? nullptr : &entries_.front(); }

  private:
    // emplace_back value-initializes the entry, so the newest one's ifa_next is null and ends the
    // list; linking it from the previous entry keeps the list in insertion order.
    void Add(const char* name, sockaddr* address, unsigned flags) {
        ifaddrs& entry = entries_.emplace_back();
        entry.ifa_name = const_cast<char*>(name);
        entry.ifa_addr = address;
        entry.ifa_flags = flags;
        if (entries_.size() > 1) {
            entries_[entries_.size() - 2].ifa_next = &entry;
        }
    }
    std::deque<ifaddrs> entries_;
    std::deque<sockaddr_in> v4_;
    std::deque<sockaddr_in6> v6_;
};

// Dropped: lo for its loopback flag, tun0 for having no address, the IPv6 entry for its family and
// eth1 for lacking IFF_UP. The same address on two interfaces is listed twice.
TEST(LocalAddresses, KeepsUpNonLoopbackIpv4InListOrder) {
    InterfaceList list;
    list.AddIpv4("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK);
    list.AddWithoutAddress("tun0", IFF_UP);
    list.AddIpv4("eth0", "192.168.1.20", IFF_UP);
    list.AddIpv6("eth0", IFF_UP);
    list.AddIpv4("eth1", "10.0.0.7", 0);  // down
    list.AddIpv4("eth0", "192.168.1.21", IFF_UP);
    list.AddIpv4("eth2", "192.168.1.20", IFF_UP);  // not de-duplicated
    EXPECT_EQ(CollectLanIps(list.Head()),
              (std::vector<std::string>{"192.168.1.20", "192.168.1.21", "192.168.1.20"}));
}

TEST(LocalAddresses, OnlyLoopbackGivesAnEmptyList) {
    InterfaceList list;
    list.AddIpv4("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK);
    EXPECT_TRUE(CollectLanIps(list.Head()).empty());
    EXPECT_TRUE(CollectLanIps(nullptr).empty());
}

// This runs on the real interfaces, so either branch may be taken; with none found, the primary
// falls back to the IPv4 loopback address.
TEST(LocalAddresses, TheReadKeepsTheLoopbackPrimaryWhenNothingIsFound) {
    const LocalAddresses addresses = ReadLocalAddresses();
    if (addresses.all.empty()) {
        EXPECT_EQ(addresses.Primary(), "127.0.0.1");
    } else {
        EXPECT_EQ(addresses.Primary(), addresses.all.front());
    }
}

}  // namespace
}  // namespace velmor
