#pragma once

#include <string>

namespace velmor::test {

// A stored device key and the device ID the application derives from it.
struct StoredIdentity {
    std::string keyHex;  // the 32 bytes of the device key file, as hex
    std::string deviceId;
};

// Device keys whose IDs are made only of the digits a text recogniser confuses with
// letters or drops (0 for O, 1 for I or l, 6, 8 and 9 for each other and for letters),
// with runs of zeros like the "015" once read as "O15" and as "15".
inline const StoredIdentity kConfusableIdentityA{
    "fd77142251fb5c87422939d226b28e93cfeeff40f8f22da94da3d17bc56f8e77", "891006108"};
inline const StoredIdentity kConfusableIdentityB{
    "564754758c45a3837d75cd259bf56920d4aa4d8db7f55214899de18b12505e0b", "101600989"};

// The bytes `hex` spells.
inline std::string BytesOfHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

}  // namespace velmor::test
