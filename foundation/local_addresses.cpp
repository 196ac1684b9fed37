#include "foundation/local_addresses.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <fmt/format.h>

#include "base/logger.h"

namespace velmor {

// Process-wide because they are the machine's: read once at start-up.
std::vector<std::string> g_my_lan_ips{"127.0.0.1"};
std::string g_my_lan_ip = "127.0.0.1";

std::string DottedIpv4(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &address, text, sizeof(text)) != nullptr ? text : std::string();
}

std::vector<std::string> CollectLanIps(const ifaddrs* interfaces) {
    std::vector<std::string> addresses;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (std::string text = DottedIpv4(address->sin_addr); !text.empty()) {
            addresses.push_back(std::move(text));
        }
    }
    return addresses;
}

void RefreshLocalLanIps() {
    auto log = common::Logger::GetCoreLogger();
    g_my_lan_ips.clear();
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        log->warn("[NET-ID] getifaddrs failed; keeping previous LAN IP '{}'", g_my_lan_ip);
        return;
    }
    g_my_lan_ips = CollectLanIps(interfaces);
    freeifaddrs(interfaces);
    if (!g_my_lan_ips.empty()) {
        g_my_lan_ip = g_my_lan_ips.front();
    }
    log->info("[NET-ID] Local IPv4 addresses ({}): {}", g_my_lan_ips.size(),
              g_my_lan_ips.empty() ? std::string("<none>")
                                   : fmt::format("{}", fmt::join(g_my_lan_ips, ", ")));
}

}  // namespace velmor
