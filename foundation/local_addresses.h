#pragma once

#include <ifaddrs.h>
#include <netinet/in.h>

#include <string>
#include <vector>

namespace velmor {

// Every usable IPv4 address of this machine, as start-up reads them; until then only the
// loopback address.
struct LocalAddresses {
    std::vector<std::string> all{"127.0.0.1"};

    // The first address; the loopback address when there is none.
    std::string Primary() const { return all.empty() ? "127.0.0.1" : all.front(); }
};

// An IPv4 address as dotted text ("192.168.1.20").
std::string DottedIpv4(const in_addr& address);

// The dotted IPv4 addresses of the interfaces that are up and not loopback, in the
// order the list gives them.
std::vector<std::string> CollectLanIps(const ifaddrs* interfaces);

// Reads the system's interface list and logs what it found: every usable address, the
// first as the primary, which stays the loopback address when there is none. A list
// the system cannot give leaves no address at all.
LocalAddresses ReadLocalAddresses();

}  // namespace velmor
