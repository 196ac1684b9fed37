/*
 * Turns the system's interface list into dotted IPv4 strings, keeping interfaces that are up, IPv4
 * and not loopback; ReadLocalAddresses wraps that with a log line.
 */
#include "foundation/local_addresses.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include "base/formatting.h"
#include "base/logger.h"

namespace velmor {

std::string DottedIpv4(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    // An address that inet_ntop cannot render comes back empty, and CollectLanIps drops empty
    // text.
    return inet_ntop(AF_INET, &address, text, sizeof(text)) != nullptr ? text : std::string();
}

std::vector<std::string> CollectLanIps(const ifaddrs* interfaces) {
    std::vector<std::string> addresses;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs may list interfaces with no address; those entries and non-IPv4 families are
        // skipped before the cast below.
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

LocalAddresses ReadLocalAddresses() {
    auto log = common::Logger::GetCoreLogger();
    // Starts empty rather than with the default loopback entry, so a failed read returns no
    // addresses and Primary falls back to 127.0.0.1.
    LocalAddresses addresses{.all = {}};
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        log->warn("[NET-ID] getifaddrs failed; keeping previous LAN IP '{}'", addresses.Primary());
        return addresses;
    }
    addresses.all = CollectLanIps(interfaces);
    freeifaddrs(interfaces);
    log->info("[NET-ID] Local IPv4 addresses ({}): {}", addresses.all.size(),
              addresses.all.empty() ? std::string("<none>")
                                    : fmt::format("{}", fmt::join(addresses.all, ", ")));
    return addresses;
}

}  // namespace velmor
