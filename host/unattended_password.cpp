#include "host/unattended_password.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "foundation/logger.h"
#include "host/little_endian.h"
#include "host/unattended_auth_manager.h"
#include "platform/folders.h"

namespace velmor::sessionauth {
namespace {

namespace fs = std::filesystem;

using le::PutU32;
using le::ReadU32;

constexpr uint32_t kAuthFileMagic = 0x48545541;  // "AUTH"
constexpr uint32_t kPartBytes = 32;
constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kFileBytes = kHeaderBytes + 2 * kPartBytes;

std::array<uint8_t, kFileBytes> EncodeAuthFile(const std::vector<uint8_t>& salt,
                                               const std::vector<uint8_t>& verifier) {
    std::array<uint8_t, kFileBytes> bytes{};
    PutU32(bytes.data(), kAuthFileMagic);
    PutU32(bytes.data() + 4, kPartBytes);
    PutU32(bytes.data() + 8, kPartBytes);
    std::memcpy(bytes.data() + kHeaderBytes, salt.data(), kPartBytes);
    std::memcpy(bytes.data() + kHeaderBytes + kPartBytes, verifier.data(), kPartBytes);
    return bytes;
}

// Writes the whole file with mode 0600 and forces it to disk, so that the rename that
// follows can only ever expose a complete file.
bool WritePrivateFile(const std::string& path, const uint8_t* data, std::size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = fchmod(fd, 0600) == 0;
    std::size_t written = 0;
    while (ok && written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        written += ok ? static_cast<std::size_t>(n) : 0;
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    return ok;
}

bool PersistVerifier(const std::string& path, const std::vector<uint8_t>& salt,
                     const std::vector<uint8_t>& verifier) {
    auto log = common::Logger::GetCoreLogger();
    const std::string tempPath = path + ".tmp";
    const auto bytes = EncodeAuthFile(salt, verifier);
    if (!WritePrivateFile(tempPath, bytes.data(), bytes.size())) {
        unlink(tempPath.c_str());
        log->error("[AUTH] Could not persist unattended password verifier at '{}'.", path);
        return false;
    }
    if (rename(tempPath.c_str(), path.c_str()) != 0) {
        log->error("[AUTH] Could not replace '{}': {}", path, std::strerror(errno));
        unlink(tempPath.c_str());
        log->error("[AUTH] Could not persist unattended password verifier at '{}'.", path);
        return false;
    }
    return true;
}

}  // namespace

std::mutex& AuthMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string AuthFilePath() {
    const fs::path folder = platform::AppDataDir();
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
    if (static_cast<std::size_t>(in.gcount()) != bytes.size() ||
        ReadU32(bytes.data()) != kAuthFileMagic || ReadU32(bytes.data() + 4) != kPartBytes ||
        ReadU32(bytes.data() + 8) != kPartBytes) {
        return result;
    }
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
    if (password.empty()) {
        std::error_code ignored;
        fs::remove(path, ignored);
        log->info("[AUTH] Unattended password cleared");
        return true;
    }

    std::vector<uint8_t> salt(kPartBytes);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
        log->error("[AUTH] Could not draw a random salt for the unattended password.");
        return false;
    }
    const std::vector<uint8_t> verifier = auth::UnattendedAuthManager::DeriveKey(password, salt);
    if (verifier.empty()) {
        return false;
    }
    if (!PersistVerifier(path, salt, verifier)) {
        return false;
    }

    const StoredAuth stored = LoadStored();
    if (stored.valid && stored.salt == salt && stored.verifier == verifier) {
        log->info("[AUTH] Unattended password verifier saved and verified.");
        return true;
    }
    log->error("[AUTH] Password verifier failed read-back validation.");
    return false;
}

}  // namespace velmor::sessionauth
