#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <vector>

#include "foundation/crypto/key_pair.h"
#include "foundation/failed_write_notice.h"

namespace velmor::sessionauth {

// A device as it proves itself in the encrypted channel: its static public key. The key
// agreement mixes the two static keys' own agreement, so the key cannot be claimed
// without its private half, unlike an ID or an address.
using DeviceKey = crypto::PublicKey;

inline constexpr size_t kKnownDevicesKept = 64;

// The devices most recently admitted with a correct secret, newest first, at most
// kKnownDevicesKept: each gets an allowance of its own in PeerLockout, so the owner's
// own machines get in while others guess. The list belongs to the unattended password
// in force when they were admitted (none counts as one): a new password, or none,
// empties it. Every call is safe from any thread.
class KnownDevices {
  public:
    // Reads the list from `file` (known_devices.dat in the data folder for the host); an
    // empty path keeps it in memory only. A missing or damaged file gives an empty list.
    // A write that fails is said in `activity`, once until one succeeds again (none:
    // logged only).
    explicit KnownDevices(std::filesystem::path file, ActivityJournal* activity = nullptr);
    KnownDevices(const KnownDevices&) = delete;
    KnownDevices& operator=(const KnownDevices&) = delete;

    // True when `device` was admitted while the password with `passwordSalt` (empty for
    // none) was in force.
    bool Knows(const DeviceKey& device, const std::vector<uint8_t>& passwordSalt) const;
    // Puts `device` first, forgets the oldest past the bound and the whole list when the
    // password changed, and replaces the file whole (a crash leaves the old list or the
    // new one).
    void Admitted(const DeviceKey& device, const std::vector<uint8_t>& passwordSalt);
    // Forgets every device, here and in the file, for a password set anew or cleared:
    // with none in force twice in a row, the salts alone cannot tell the two apart.
    void Forget();

  private:
    mutable std::mutex mutex_;
    const std::filesystem::path file_;
    std::vector<uint8_t> passwordSalt_;
    std::deque<DeviceKey> devices_;
    FailedWriteNotice writeFailures_;
};

// Where the host keeps its list, beside the password verifier.
std::filesystem::path KnownDevicesPath();

}  // namespace velmor::sessionauth
