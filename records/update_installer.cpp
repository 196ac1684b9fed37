/*
 * Replaces the running program's folder with one unpacked from an update package.
 * RunningInstallTarget finds the folder and file name through /proc/self/exe. IsUpdatableInstall
 * accepts a folder only when its name is one that packages carry. HashOfFile hashes the package
 * descriptor with pread from offset 0, so it neither uses nor moves the file position.
 * InstallPackage unpacks into staging, picks the program folder and swaps it in with two renames
 * through a sibling ".old" backup.
 */
#include "records/update_installer.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

#include <openssl/evp.h>

#include "base/logger.h"
#include "foundation/text.h"
#include "records/package_unpacker.h"

namespace velmor::update {
namespace fs = std::filesystem;
namespace {

// Each pread takes at most 1 MiB, so a large package is hashed without being held in memory whole.
constexpr size_t kHashChunkBytes = 1048576;
// The program folder's names, in a package and installed.
constexpr const char* kFolderNames[] = {"Velmor Remote", "Velmor"};

// Every install failure uses the same error code; only the text differs, and that text is a
// sentence for the user.
common::Unexpected Failed(const std::string& text) {
    return common::Fail(common::ErrorCode::kInvalidArgument, text);
}

// The unpacked program folder, or empty when the package holds none with the program.
fs::path UnpackedFolder(const fs::path& unpacked, const std::string& executableName) {
    // Names are tried in kFolderNames order, so a package holding both folders with the program
    // gives the first.
    for (const char* name : kFolderNames) {
        std::error_code error;
        const fs::path folder = unpacked / name;
        // symlink_status is used instead of status, so a symbolic link in the package is neither a
        // folder nor a regular file here and is never taken as the program folder or the program
        // file.
        if (fs::is_directory(fs::symlink_status(folder, error)) &&
            fs::is_regular_file(fs::symlink_status(folder / executableName, error))) {
            return folder;
        }
    }
    // The empty path is the "none found" signal that InstallPackage tests with empty().
    return {};
}

}  // namespace

InstallTarget RunningInstallTarget() {
    std::error_code error;
    // A read failure returns an empty target, and IsUpdatableInstall refuses that target because
    // executableName is empty.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error || !fs::is_regular_file(executable, error)) {
        return {};
    }
    // Example: /opt/app/prog gives folder /opt/app and name prog.
    return InstallTarget{executable.parent_path(), executable.filename().string()};
}

bool IsUpdatableInstall(const InstallTarget& target) {
    // Only the folder's last component is compared, exactly and case-sensitively, with each of
    // kFolderNames.
    const fs::path name = target.folder.filename();
    return !target.executableName.empty() &&
           std::any_of(std::begin(kFolderNames), std::end(kFolderNames),
                       [&](const char* folder) { return name == folder; });
}

std::string HashOfFile(int fd) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    // Every failure returns an empty string, which can never equal a 64-digit hash.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return {};
    }
    std::vector<unsigned char> chunk(kHashChunkBytes);
    // The loop reads until pread returns 0 at end of file. A read error at any offset gives an
    // empty result, not a hash of the part already read.
    for (off_t offset = 0;;) {
        const ssize_t got = pread(fd, chunk.data(), chunk.size(), offset);
        if (got < 0) {
            return {};
        }
        if (got == 0) {
            break;
        }
        EVP_DigestUpdate(context.get(), chunk.data(), static_cast<size_t>(got));
        offset += got;
    }
    // For SHA-256, size comes back as 32, which gives 64 hexadecimal digits.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1) {
        return {};
    }
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        static constexpr char kDigits[] = "0123456789abcdef";
        // The high nibble comes first, in lower case: byte 0xA5 becomes "a5".
        hex.push_back(kDigits[digest[i] >> 4]);
        hex.push_back(kDigits[digest[i] & 0x0F]);
    }
    return hex;
}

common::Result<fs::path> InstallPackage(int fd, const fs::path& staging,
                                        const InstallTarget& target) {
    const fs::path unpacked = staging / "unpacked";
    std::error_code error;
    fs::create_directory(unpacked, error);
    // A create_directory error is reported together with the unpack result, and only after the
    // unpack has been tried.
    if (auto done = UnpackPackage(fd, unpacked); error || !done) {
        common::Logger::GetCoreLogger()->error(
            "[UPDATE] Could not unpack the package: {}.",
            error ? error.message() : StripControlCharacters(done.error().message));
        return Failed("The update package could not be unpacked.");
    }
    const fs::path fresh = UnpackedFolder(unpacked, target.executableName);
    if (fresh.empty()) {
        return Failed("The update package did not contain Velmor Remote.");
    }
    // The backup sits beside the target, so /opt/app becomes /opt/app.old, and both renames stay
    // in one parent folder.
    const fs::path backup = target.folder.string() + ".old";
    // A backup left by an earlier run is removed first, because renaming a folder onto a non-empty
    // folder fails.
    fs::remove_all(backup, error);
    fs::rename(target.folder, backup, error);
    if (error) {
        return Failed("Could not install the update: " + error.message() + ".");
    }
    // If this rename fails, the old folder is moved back. A failed restore is not reported, and
    // the returned sentence gives the first error.
    fs::rename(fresh, target.folder, error);
    if (error) {
        std::error_code restored;
        fs::rename(backup, target.folder, restored);
        return Failed("Could not install the update: " + error.message() + ".");
    }
    // The old folder is deleted only once the new one is in place. An error here is ignored, and
    // the next install's removal at the start clears any leftover.
    fs::remove_all(backup, error);
    return target.folder / target.executableName;
}

}  // namespace velmor::update
