/*
 * Keeps a bounded, newest-first list of device keys tied to the password salt in force, and stores
 * it in one binary file. The constructor fills the list from the file through Decode before the
 * object is shared. Admitted, Knows and Forget each take the mutex: Admitted updates the list and
 * rewrites the whole file through Encode, Knows compares salt and membership, and Forget empties
 * memory and deletes the file. The salt and the keys always change together, so a key is only ever
 * judged against the salt it was admitted under.
 */
#include "host/known_devices.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "base/logger.h"
#include "foundation/wire_bytes.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"

namespace velmor::sessionauth {
namespace {

constexpr uint32_t kFileMagic = 0x56444e4b;  // "KNDV"
constexpr size_t kHeaderBytes = 12;
// Decode refuses any file whose recorded salt length is above this.
constexpr size_t kMaxSaltBytes = 64;
// The size of one DeviceKey, so each key takes a fixed slot and a file's length follows from its
// header.
constexpr size_t kKeyBytes = std::tuple_size_v<DeviceKey>;

// Magic, salt length, device count, the salt, then the keys newest first.
std::string Encode(const std::vector<uint8_t>& salt, const std::deque<DeviceKey>& devices) {
    std::array<uint8_t, kHeaderBytes> header{};
    StoreU32(header, 0, kFileMagic);
    StoreU32(header, 4, static_cast<uint32_t>(salt.size()));
    StoreU32(header, 8, static_cast<uint32_t>(devices.size()));
    std::string bytes(header.begin(), header.end());
    bytes.append(salt.begin(), salt.end());
    for (const DeviceKey& key : devices) {
        bytes.append(key.begin(), key.end());
    }
    return bytes;
}

// False for anything but a whole file this class wrote.
bool Decode(std::span<const uint8_t> bytes, std::vector<uint8_t>& salt,
            std::deque<DeviceKey>& devices) {
    if (bytes.size() < kHeaderBytes || LoadU32(bytes, 0) != kFileMagic) {
        return false;
    }
    const size_t saltBytes = LoadU32(bytes, 4);
    const size_t count = LoadU32(bytes, 8);
    // Bounding count by kKnownDevicesKept also keeps count * kKeyBytes small. The total must match
    // exactly: a 16-byte salt with 3 keys needs 28 + 3 × kKeyBytes bytes, and a single byte more
    // or fewer is refused.
    if (saltBytes > kMaxSaltBytes || count > kKnownDevicesKept ||
        bytes.size() != kHeaderBytes + saltBytes + count * kKeyBytes) {
        return false;
    }
    auto at = bytes.begin() + kHeaderBytes;
    salt.assign(at, at + static_cast<ptrdiff_t>(saltBytes));
    at += static_cast<ptrdiff_t>(saltBytes);
    // The exact-size check above guarantees every slot read here lies inside the buffer.
    for (size_t i = 0; i < count; ++i, at += kKeyBytes) {
        DeviceKey key{};
        std::copy_n(at, kKeyBytes, key.begin());
        devices.push_back(key);
    }
    return true;
}

}  // namespace

KnownDevices::KnownDevices(std::filesystem::path file, ActivityJournal* activity)
    : file_(std::move(file)),
      writeFailures_(activity, "The list of known devices",
                     "a device admitted from now on is not known after a restart") {
    if (file_.empty()) {
        return;
    }
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        return;
    }
    // Reads the whole file into memory, since Decode needs its full length.
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    // On failure, clearing both leaves the object exactly as if there were no file.
    if (!Decode(bytes, passwordSalt_, devices_)) {
        passwordSalt_.clear();
        devices_.clear();
        common::Logger::GetCoreLogger()->warn(
            "[AUTH] The list of known devices at '{}' is damaged; starting with none.",
            file_.string());
    }
}

// The salt is compared first, so a device admitted under another password, or under none, is not
// known.
bool KnownDevices::Knows(const DeviceKey& device, const std::vector<uint8_t>& passwordSalt) const {
    std::lock_guard lock(mutex_);
    return passwordSalt == passwordSalt_ &&
           std::find(devices_.begin(), devices_.end(), device) != devices_.end();
}

void KnownDevices::Admitted(const DeviceKey& device, const std::vector<uint8_t>& passwordSalt) {
    std::lock_guard lock(mutex_);
    if (passwordSalt != passwordSalt_) {
        // Devices the old password admitted must prove the new one first.
        devices_.clear();
        passwordSalt_ = passwordSalt;
    }
    // Erasing before pushing moves a known device to the front instead of duplicating it: [A, B,
    // C] admitting B gives [B, A, C].
    std::erase(devices_, device);
    devices_.push_front(device);
    // Only one entry is ever added, so one pop restores the bound: the 65th distinct device drops
    // the oldest.
    if (devices_.size() > kKnownDevicesKept) {
        devices_.pop_back();
    }
    if (file_.empty()) {
        return;
    }
    // This runs under the mutex, so writes are serialised and the file always matches the list in
    // memory.
    const bool written = platform::WriteFileAtomically(file_, Encode(passwordSalt_, devices_));
    // errno is read straight after the write, before logging can overwrite it.
    const int error = errno;
    if (!written) {
        common::Logger::GetCoreLogger()->error(
            "[AUTH] Could not store the list of known devices at '{}'.", file_.string());
    }
    // Every outcome is reported, including success, so the notice knows when failures stop.
    writeFailures_.After(written, file_, error);
}

void KnownDevices::Forget() {
    std::lock_guard lock(mutex_);
    devices_.clear();
    passwordSalt_.clear();
    std::error_code failure;
    // remove returns false with no error when the file does not exist, and that case is not
    // logged.
    if (!file_.empty() && !std::filesystem::remove(file_, failure) && failure) {
        common::Logger::GetCoreLogger()->error(
            "[AUTH] Could not remove the list of known devices at '{}': {}", file_.string(),
            failure.message());
    }
}

std::filesystem::path KnownDevicesPath() {
    return platform::AppDataFile("known_devices.dat");
}

}  // namespace velmor::sessionauth
