/*
 * Keeps the current address list behind one mutex, so connection threads read a copy while Refresh
 * replaces it; ListLanIps serves as the usual source.
 */
#include "foundation/live_local_addresses.h"

#include "base/formatting.h"
#include "base/logger.h"

namespace velmor {

LocalAddresses LiveLocalAddresses::Current() const {
    std::lock_guard lock(mutex_);
    return addresses_;
}

void LiveLocalAddresses::Set(LocalAddresses addresses) {
    std::lock_guard lock(mutex_);
    addresses_ = std::move(addresses);
}

bool LiveLocalAddresses::Refresh(const Source& source) {
    // The source is queried outside the lock, so a slow system call does not hold up Current. Only
    // the comparison and the store are locked, and the log line is written afterwards.
    std::vector<std::string> fresh = source();
    {
        std::lock_guard lock(mutex_);
        if (fresh == addresses_.all) {
            return false;
        }
        addresses_.all = fresh;
    }
    common::Logger::GetCoreLogger()->info(
        "[NET-ID] Local IPv4 addresses changed ({}): {}", fresh.size(),
        fresh.empty() ? std::string("<none>") : fmt::format("{}", fmt::join(fresh, ", ")));
    return true;
}

std::vector<std::string> ListLanIps() {
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return {};
    }
    std::vector<std::string> addresses = CollectLanIps(interfaces);
    freeifaddrs(interfaces);
    return addresses;
}

}  // namespace velmor
