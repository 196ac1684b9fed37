/*
 * Keeps the unattended password's salt and verifier in auth.dat in the application data folder.
 * The file is a 12-byte header (the magic and the two part lengths) followed by 32 salt bytes and
 * 32 verifier bytes. Every reader and writer holds the process-wide AuthMutex while it touches the
 * file, and LoadStored expects its caller to hold it already. SetUnattendedPassword first drops
 * the known-devices file, then either removes auth.dat or writes a fresh salt and verifier
 * atomically and reads them back to confirm them.
 */
#include "host/unattended_password.h"

#include <sys/stat.h>

#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "base/logger.h"
#include "foundation/wire_bytes.h"
#include "host/known_devices.h"
#include "host/unattended_auth_manager.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"

namespace velmor::sessionauth {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kAuthFileMagic = 0x48545541;  // "AUTH"
constexpr uint32_t kPartBytes = 32;
constexpr std::size_t kHeaderBytes = 12;
// 12 + 2 × 32 = 76 bytes, the number LoadStored reads; a shorter file fails its gcount check.
constexpr std::size_t kFileBytes = kHeaderBytes + 2 * kPartBytes;

// The vectors are appended as they are while the header always claims 32 bytes each;
// SetUnattendedPassword passes a 32-byte salt and a 32-byte DeriveKey result.
std::string EncodeAuthFile(const std::vector<uint8_t>& salt, const std::vector<uint8_t>& verifier) {
    std::array<uint8_t, kHeaderBytes> header{};
    StoreU32(header, 0, kAuthFileMagic);
    // The two length fields give the salt's size and then the verifier's size; LoadStored rejects
    // any value other than kPartBytes.
    StoreU32(header, 4, kPartBytes);
    StoreU32(header, 8, kPartBytes);
    std::string bytes(header.begin(), header.end());
    bytes.append(salt.begin(), salt.end());
    bytes.append(verifier.begin(), verifier.end());
    return bytes;
}

}  // namespace

std::mutex& AuthMutex() {
    // Process-wide because auth.dat is the user's one file: the host's exchanges and the
    // dashboard's password form read and write the same file.
    static std::mutex mutex;
    return mutex;
}

std::string AuthFilePath() {
    const fs::path folder = platform::AppDataDir();
    if (folder.empty()) {
        // No home folder and no private stand-in: there is nowhere safe to keep it.
        common::Logger::GetCoreLogger()->error(
            "[AUTH] Could not create credential directory '{}': {}", folder.string(),
            "no home folder");
        return {};
    }
    // This runs on every call, and chmod puts 0700 back even on a folder that already existed with
    // wider rights.
    if (!platform::CreatePrivateDirectories(folder) || chmod(folder.c_str(), 0700) != 0) {
        common::Logger::GetCoreLogger()->error(
            "[AUTH] Could not create credential directory '{}': {}", folder.string(),
            std::strerror(errno));
    }
    return (folder / "auth.dat").string();
}

StoredAuth LoadStored() {
    StoredAuth result;
    std::ifstream in(AuthFilePath(), std::ios::binary);
    if (!in) {
        return result;
    }
    std::array<uint8_t, kFileBytes> bytes{};
    in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    // A short read, a wrong magic value, or a wrong length field each return a result with valid
    // false and empty vectors.
    if (static_cast<std::size_t>(in.gcount()) != bytes.size() ||
        LoadU32(bytes, 0) != kAuthFileMagic || LoadU32(bytes, 4) != kPartBytes ||
        LoadU32(bytes, 8) != kPartBytes) {
        return result;
    }
    // The salt starts at byte 12 and the verifier at byte 44.
    const uint8_t* salt = bytes.data() + kHeaderBytes;
    result.salt.assign(salt, salt + kPartBytes);
    result.verifier.assign(salt + kPartBytes, salt + 2 * kPartBytes);
    result.valid = true;
    return result;
}

bool HasUnattendedPassword() {
    std::lock_guard lock(AuthMutex());
    return LoadStored().valid;
}

bool SetUnattendedPassword(const std::string& password) {
    std::lock_guard lock(AuthMutex());
    auto log = common::Logger::GetCoreLogger();
    const std::string path = AuthFilePath();
    // Devices the old password admitted must prove the new one first (KnownDevices also
    // tells the passwords apart by their salts).
    std::error_code ignored;
    fs::remove(KnownDevicesPath(), ignored);
    if (password.empty()) {
        // Clearing reports success whether or not a file was there, because the removal's error
        // code is ignored.
        fs::remove(path, ignored);
        log->info("[AUTH] Unattended password cleared");
        return true;
    }

    // Every password gets a new 32-byte salt, so storing the same password twice gives two
    // different verifiers.
    std::vector<uint8_t> salt(kPartBytes);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
        log->error("[AUTH] Could not draw a random salt for the unattended password.");
        return false;
    }
    const std::vector<uint8_t> verifier = auth::UnattendedAuthManager::DeriveKey(password, salt);
    if (verifier.empty()) {
        return false;
    }
    // Written beside the old file and renamed over it, so a failure leaves the previous
    // password in force.
    if (path.empty() || !platform::WriteFileAtomically(path, EncodeAuthFile(salt, verifier))) {
        log->error("[AUTH] Could not persist unattended password verifier at '{}'.", path);
        return false;
    }

    // The bytes are read back through the same parser, so a file that was written but does not
    // parse, or holds other bytes, counts as a failure.
    const StoredAuth stored = LoadStored();
    if (stored.valid && stored.salt == salt && stored.verifier == verifier) {
        log->info("[AUTH] Unattended password verifier saved and verified.");
        return true;
    }
    log->error("[AUTH] Password verifier failed read-back validation.");
    return false;
}

}  // namespace velmor::sessionauth
