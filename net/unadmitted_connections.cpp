#include "net/unadmitted_connections.h"

namespace velmor {

bool UnadmittedConnections::TryEnter(const std::string& address) {
    std::lock_guard lock(mutex_);
    size_t& fromAddress = perAddress_[address];
    if (total_ >= totalCap_ || fromAddress >= perAddressCap_) {
        if (fromAddress == 0) {
            perAddress_.erase(address);
        }
        return false;
    }
    ++fromAddress;
    ++total_;
    return true;
}

void UnadmittedConnections::Leave(const std::string& address) {
    std::lock_guard lock(mutex_);
    const auto entry = perAddress_.find(address);
    if (entry == perAddress_.end()) {
        return;
    }
    --total_;
    if (--entry->second == 0) {
        perAddress_.erase(entry);
    }
}

}  // namespace velmor
