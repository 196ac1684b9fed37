/*
 * Runs update checks and in-place installs on threads of a ThreadGroup and hands every result back
 * through the main queue. An install copies the offer, settings, target and callbacks into a
 * DownloadJob; RunDownloadJob then checks the install and the offer, stages a private package
 * file, downloads into it with throttled progress, compares its hash and installs from that same
 * descriptor, after which the relaunch handler is posted.
 */
#include "records/app_updater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "base/logger.h"
#include "foundation/process_state.h"
#include "foundation/text.h"
#include "platform/main_queue.h"
#include "records/http_client.h"

namespace velmor {
namespace fs = std::filesystem;
namespace {

// 512 << 20 bytes = 512 MiB, the largest body the download accepts.
constexpr uint64_t kMaxPackageBytes = uint64_t{512} << 20;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

void ExecInto(const fs::path& executable) {
    // exec runs no destructors of this process, so the logger is shut down first to flush it; if
    // execv returns it has failed, and _exit(127) ends the process without running any more of its
    // cleanup.
    common::Logger::Shutdown();
    const std::string path = executable.string();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    execv(path.c_str(), argv);
    _exit(127);
}

// Reports progress on the main queue, at most once per interval and always at the end.
class ThrottledProgress {
  public:
    explicit ThrottledProgress(AppUpdater::ProgressCallback callback)
        : callback_(std::move(callback)) {}

    void operator()(uint64_t received, uint64_t total) {
        const auto now = std::chrono::steady_clock::now();
        // Only a known total reached exactly counts as the end; with a total of 0 every report is
        // throttled.
        const bool finished = total > 0 && received == total;
        // Drops a report with no callback, with the same byte count as the last one sent, or
        // within 100 ms of the last one unless it is the end; reports 0, 40 and 120 ms after a
        // first one post the first and the last. A first report of 0 bytes is dropped because
        // last_ starts at 0.
        if (!callback_ || received == last_ || (!finished && now - lastTime_ < kProgressInterval)) {
            return;
        }
        last_ = received;
        lastTime_ = now;
        // The callback is copied into the posted task, so the report still runs after this object
        // is gone.
        platform::PostToMainQueue(
            [callback = callback_, received, total] { callback(received, total); });
    }

  private:
    AppUpdater::ProgressCallback callback_;
    uint64_t last_ = 0;
    std::chrono::steady_clock::time_point lastTime_{};
};

struct DownloadJob {
    UpdateInfo info;
    MaintenanceSettings settings;
    update::InstallTarget target;
    AppUpdater::TextCallback status;
    AppUpdater::ProgressCallback progress;
    AppUpdater::RelaunchHandler relaunch;
};

void PostText(const AppUpdater::TextCallback& callback, std::string text) {
    if (callback) {
        platform::PostToMainQueue([callback, text = std::move(text)] { callback(text); });
    }
}

// A private folder beside the program's folder, so the final rename stays on one
// filesystem; removed with everything in it when the job ends.
class StagingFolder {
  public:
    explicit StagingFolder(const fs::path& besides) {
        // mkdtemp replaces the X's in place and creates the folder; on failure path_ stays empty,
        // which callers test.
        std::string pattern = (besides.parent_path() / ".velmor-update-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~StagingFolder() {
        std::error_code error;
        if (!path_.empty()) {
            fs::remove_all(path_, error);
        }
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }

  private:
    int fd_;
};

// Everything after the download started; returns the installed program file, or the
// failure text for the user.
common::Result<fs::path> RunDownloadJob(const DownloadJob& job) {
    const auto logger = common::Logger::GetCoreLogger();
    const auto fail = [](const std::string& text) {
        return common::Fail(common::ErrorCode::kInvalidArgument, text);
    };
    // Every refusal that needs no disk or network comes first, so nothing is staged for an offer
    // that would be refused anyway.
    if (job.target.folder.empty()) {
        return fail("Could not work out where this copy of Velmor lives.");
    }
    if (!update::IsUpdatableInstall(job.target)) {
        return fail(
            "This copy of Velmor was not installed from an update package, so it cannot "
            "replace itself.");
    }
    if (job.info.buildNumber <= kBuildNumber) {
        return fail("This update is not newer than the running build.");
    }
    if (!IsVerifiedOffer(job.info, job.settings.updateKeys)) {
        return fail("The update was refused: its signature did not check out.");
    }
    if (job.info.packageHash.empty()) {
        logger->warn("[UPDATE] Feed carried no package_hash_linux; refusing to apply.");
        return fail("The update feed did not publish a checksum, so the package was not applied.");
    }
    // staging is declared before package, so on return the descriptor is closed first and then the
    // folder and the package are removed, whatever the outcome.
    const StagingFolder staging(job.target.folder);
    if (staging.Path().empty()) {
        return fail("Could not stage the download.");
    }
    // O_EXCL makes the open fail if a file already exists at that name, so a descriptor is
    // obtained only for a file this job created, readable only by its owner.
    const FileDescriptor package(
        open((staging.Path() / "package").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (package.Get() < 0) {
        return fail("Could not stage the download.");
    }
    ThrottledProgress progress(job.progress);
    const HttpResult download = HttpDownload(
        job.info.downloadUrl,
        HttpLimits{.connectSeconds = 30, .stallSeconds = 120, .maxBodyBytes = kMaxPackageBytes},
        package.Get(),
        [&progress](uint64_t received, uint64_t total) { progress(received, total); });
    if (!download.completed) {
        return fail(download.error.empty() ? "The download did not complete." : download.error);
    }
    if (download.status != 200) {
        return fail("Update server answered " + std::to_string(download.status) + ".");
    }
    PostText(job.status, "Verifying the package...");
    const std::string hash = update::HashOfFile(package.Get());
    if (hash != job.info.packageHash) {
        logger->error("[UPDATE] Hash mismatch: expected {} got {}",
                      StripControlCharacters(job.info.packageHash), hash);
        return fail(
            "The downloaded update did not match its published checksum and was discarded.");
    }
    PostText(job.status, "Installing...");
    return update::InstallPackage(package.Get(), staging.Path(), job.target);
}

}  // namespace

AppUpdater::AppUpdater()
    : AppUpdater(MaintenanceSettings{}, update::RunningInstallTarget(), &ExecInto) {}

AppUpdater::AppUpdater(MaintenanceSettings settings, update::InstallTarget target,
                       RelaunchHandler relaunch)
    : settings_(std::move(settings)), target_(std::move(target)), relaunch_(std::move(relaunch)) {}

void AppUpdater::CheckAsync(CheckCallback done) {
    // settings_ and done are copied into the worker task, so done is still intact to be moved into
    // the fallback below if Start refuses.
    const bool started = work_.Start([settings = settings_, done] {
        UpdateInfo info = CheckForUpdate(settings);
        platform::PostToMainQueue([info = std::move(info), done] {
            common::Logger::GetCoreLogger()->info(
                "[UPDATE] Feed says build {} (we are {}); available={} err='{}'", info.buildNumber,
                kBuildNumber, info.updateAvailable, info.errorText);
            if (done) {
                done(info);
            }
        });
    });
    // Without a thread the caller still gets exactly one answer, on the main queue, carrying only
    // errorText.
    if (!started) {
        UpdateInfo failed;
        failed.errorText = "No thread could be started for the update check.";
        platform::PostToMainQueue([failed = std::move(failed), done = std::move(done)] {
            if (done) {
                done(failed);
            }
        });
    }
}

void AppUpdater::DownloadAndApply(const Info& info, TextCallback status, TextCallback failure,
                                  ProgressCallback progress) {
    if (info.downloadUrl.empty()) {
        if (failure) {
            failure("No download URL in the update feed.");
        }
        return;
    }
    // The job copies everything it needs, so the worker reads nothing of the updater while it
    // runs.
    DownloadJob job{info, settings_, target_, std::move(status), std::move(progress), relaunch_};
    // This first status runs on the caller's thread before the worker exists, so it is reported
    // even when no thread can be started.
    if (job.status) {
        job.status("Downloading the update...");
    }
    const bool started = work_.Start([job = std::move(job), failure] {
        auto installed = RunDownloadJob(job);
        if (!installed) {
            PostText(failure, installed.error().message);
            return;
        }
        common::Logger::GetCoreLogger()->info("[UPDATE] Applying build {} and relaunching.",
                                              job.info.buildNumber);
        // The installed path is copied into the posted task; the relaunch runs on the main queue,
        // not on the worker.
        platform::PostToMainQueue([relaunch = job.relaunch, executable = *installed] {
            if (relaunch) {
                relaunch(executable);
            }
        });
    });
    if (!started) {
        PostText(failure, "No thread could be started for the download.");
    }
}

}  // namespace velmor
