/*
 * Converts between the settings file's bytes and a Store. ParseSettingsFile checks the magic,
 * reads the switch byte and then reads two length-prefixed texts through Reader.
 * SerializeSettingsFile writes the same layout with AppendText, so a serialised Store parses back
 * to itself when its texts are within 4096 bytes.
 */
#include "foundation/settings_file.h"

#include <algorithm>
#include <cstdint>

namespace velmor::settings {
namespace {

constexpr std::string_view kMagic = "CEST";

class Reader {
  public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}

    bool Text(std::string& out) {
        if (rest_.size() < 2) {
            return false;
        }
        // The length is little-endian, so the bytes 0x05 0x01 give 5 + 256 = 261.
        const size_t length = static_cast<uint8_t>(rest_[0]) |
                              static_cast<size_t>(static_cast<uint8_t>(rest_[1])) << 8;
        rest_.remove_prefix(2);
        if (length > kMaxFileTextBytes || rest_.size() < length) {
            return false;
        }
        out.assign(rest_.substr(0, length));
        rest_.remove_prefix(length);
        return true;
    }

  private:
    std::string_view rest_;
};

void AppendText(std::string& out, std::string_view text) {
    // Clamping to 4096 keeps the length inside the two bytes written and inside the limit Reader
    // accepts.
    const size_t length = std::min(text.size(), kMaxFileTextBytes);
    out.push_back(static_cast<char>(length & 0xFF));
    out.push_back(static_cast<char>(length >> 8));
    out.append(text.substr(0, length));
}

}  // namespace

Store ParseSettingsFile(std::string_view bytes) {
    Store store;
    // The input must hold at least the magic and the switch byte; anything shorter gives the
    // defaults.
    if (bytes.size() < kMagic.size() + 1 || bytes.substr(0, kMagic.size()) != kMagic) {
        return store;
    }
    store.callFeaturesEnabled = bytes[kMagic.size()] != 0;
    Reader reader(bytes.substr(kMagic.size() + 1));
    // A failed read leaves its text empty; after a bad name the organisation is not read.
    if (reader.Text(store.displayName)) {
        reader.Text(store.organization);
    }
    return store;
}

std::string SerializeSettingsFile(const Store& store) {
    std::string out(kMagic);
    out.push_back(store.callFeaturesEnabled ? 1 : 0);
    AppendText(out, store.displayName);
    AppendText(out, store.organization);
    return out;
}

}  // namespace velmor::settings
