#pragma once

#include <ifaddrs.h>
#include <netinet/in.h>

#include <string>
#include <vector>

namespace velmor {

// Every usable IPv4 address of this machine and the primary one (the first). Written
// once at start-up before the threads that read them start; read without a lock.
extern std::vector<std::string> g_my_lan_ips;
extern std::string g_my_lan_ip;

// An IPv4 address as dotted text ("192.168.1.20").
std::string DottedIpv4(const in_addr& address);

// The dotted IPv4 addresses of the interfaces that are up and not loopback, in the
// order the list gives them.
std::vector<std::string> CollectLanIps(const ifaddrs* interfaces);

// Rebuilds g_my_lan_ips from the system's interface list; g_my_lan_ip becomes the
// first entry, or keeps its value when there is none.
void RefreshLocalLanIps();

}  // namespace velmor
