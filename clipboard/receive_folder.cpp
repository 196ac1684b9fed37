/*
 * Chooses the folder received files go into, and hands it to SweepAtStart as the program starts.
 * ReceiveFolder prefers a private folder under Downloads that a probe file shows is writable.
 * Failing that, it uses one under a per-user private home in the temp dir, and gives an empty path
 * when neither can be made. SweepReceiveFolderAtStart passes only the Downloads one, and only when
 * it exists.
 */
#include "clipboard/receive_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include "clipboard/received_files_take_back.h"
#include "platform/folders.h"

namespace velmor {
namespace {

constexpr const char* kReceiveFolderName = "Velmor_Received";

bool Writable(const std::filesystem::path& folder) {
    const std::filesystem::path probe = folder / ".velmor_probe";
    // O_NOFOLLOW makes a link at the probe name fail the probe rather than be followed; the probe
    // is unlinked right after.
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

}  // namespace

std::filesystem::path ReceiveFolder() {
    const std::filesystem::path downloads = platform::DownloadsDir();
    if (!downloads.empty()) {
        const std::filesystem::path folder = downloads / kReceiveFolderName;
        if (platform::CreatePrivateDirectories(folder) && Writable(folder)) {
            return folder;
        }
    }
    const std::filesystem::path privateHome =
        platform::PrivateFallbackHome(platform::TempDir(), getuid());
    // An empty path tells the caller there is nowhere to receive.
    if (privateHome.empty()) {
        return {};
    }
    const std::filesystem::path folder = privateHome / kReceiveFolderName;
    return platform::CreatePrivateDirectories(folder) ? folder : std::filesystem::path{};
}

std::vector<std::string> SweepReceiveFolderAtStart() {
    const std::filesystem::path downloads = platform::DownloadsDir();
    std::error_code error;
    if (downloads.empty() ||
        !std::filesystem::is_directory(downloads / kReceiveFolderName, error)) {
        return {};
    }
    return SweepAtStart(downloads / kReceiveFolderName);
}

}  // namespace velmor
