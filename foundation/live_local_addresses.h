#pragma once

#include <functional>
#include <mutex>

#include "foundation/local_addresses.h"

namespace velmor {

// This machine's addresses as they come and go: connection threads read them while the
// owner of a timer reads the system's list again from time to time.
class LiveLocalAddresses {
  public:
    using Source = std::function<std::vector<std::string>()>;

    LocalAddresses Current() const;
    void Set(LocalAddresses addresses);

    // Reads `source` again; true (and logged) when the addresses differ from the last.
    bool Refresh(const Source& source);

  private:
    mutable std::mutex mutex_;
    LocalAddresses addresses_;
};

// The usable IPv4 addresses the system lists now, without a word in the log; the list it
// cannot give counts as none.
std::vector<std::string> ListLanIps();

}  // namespace velmor
