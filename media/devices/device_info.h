#pragma once

#include <string>

namespace velmor::media {

// One capture device: the platform's identifier and its readable name.
struct DeviceInfo {
    std::string uniqueId;
    std::string name;
};

}  // namespace velmor::media
