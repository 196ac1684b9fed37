/*
 * Decides, before anything is written, whether a peer's files transfer is admitted. Admit tries
 * the bounds in a fixed order (file count, folder count, content size, the peer's running minute,
 * then disk room) and reports the first one passed. Only a transfer that passes every bound is
 * recorded in lastMinute_, so a refused transfer never counts against the allowance. WithinMinute
 * also drops every peer's expired entries, and DiskRefusal reads the disk through the injected
 * source.
 */
#include "clipboard/received_files_gate.h"

#include <algorithm>
#include <utility>

#include "base/formatting.h"
#include "platform/clock.h"

namespace velmor {
namespace {

constexpr int64_t kMinuteMs = 60'000;

}  // namespace

ReceivedFilesGate::ReceivedFilesGate(ReceivedFilesLimits limits, DiskSpaceSource diskSpace)
    : limits_(limits), diskSpace_(std::move(diskSpace)) {}

std::optional<FilesRefusal> ReceivedFilesGate::Admit(uint64_t peerId, const ReceivedFilesPlan& plan,
                                                     const std::filesystem::path& folder) {
    // The refusal is prefilled with the first reason and the plan's counts. Each later branch
    // changes only the reason and the words.
    FilesRefusal refusal{FilesRefusalReason::kTooManyFiles, plan.declaredFiles, plan.bytes, {}};
    // The time is read once, so the minute check and the recorded entry agree on it.
    const int64_t nowMs = platform::SteadyNowMs();
    if (plan.declaredFiles > limits_.maxFiles) {
        refusal.why = fmt::format("more than {} files in one transfer", limits_.maxFiles);
    } else if (plan.folders > limits_.maxFolders) {
        refusal.reason = FilesRefusalReason::kTooManyFolders;
        refusal.why = fmt::format("more than {} folders in one transfer", limits_.maxFolders);
    } else if (plan.bytes > limits_.maxBytes) {
        refusal.reason = FilesRefusalReason::kTooLarge;
        refusal.why = fmt::format("more than the {} a copy may hold", SizeText(limits_.maxBytes));
    } else if (!WithinMinute(peerId, plan, nowMs)) {
        refusal.reason = FilesRefusalReason::kMinuteAllowance;
        refusal.why =
            fmt::format("more than {} files, {} folders or {} from one session within a minute",
                        limits_.maxFiles, limits_.maxFolders, SizeText(limits_.maxMinuteBytes));
    } else if (auto disk = DiskRefusal(plan, folder)) {
        refusal.reason = FilesRefusalReason::kDiskSpace;
        refusal.why = std::move(*disk);
    } else {
        // A transfer is recorded only here, after every check has passed.
        lastMinute_[peerId].push_back({nowMs, plan.declaredFiles, plan.folders, plan.bytes});
        return std::nullopt;
    }
    return refusal;
}

bool ReceivedFilesGate::WithinMinute(uint64_t peerId, const ReceivedFilesPlan& plan,
                                     int64_t nowMs) {
    for (auto peer = lastMinute_.begin(); peer != lastMinute_.end();) {
        auto& admitted = peer->second;
        // An entry exactly one minute old has expired: one admitted at 1,000 ms drops out at
        // 61,000 ms.
        while (!admitted.empty() && nowMs - admitted.front().atMs >= kMinuteMs) {
            admitted.pop_front();
        }
        // Emptied peers are erased, and erase returns the next iterator, so the walk goes on
        // safely.
        peer = admitted.empty() ? lastMinute_.erase(peer) : std::next(peer);
    }
    // The sum starts from the new plan, so the check asks whether admitting it would pass a bound.
    // The atMs field plays no part in the sum.
    Admitted sum{nowMs, plan.declaredFiles, plan.folders, plan.bytes};
    if (const auto peer = lastMinute_.find(peerId); peer != lastMinute_.end()) {
        for (const Admitted& earlier : peer->second) {
            sum.files += earlier.files;
            sum.folders += earlier.folders;
            sum.bytes += earlier.bytes;
        }
    }
    // Files and folders are checked against the per-transfer maxima; bytes are checked against the
    // separate minute figure.
    return sum.files <= limits_.maxFiles && sum.folders <= limits_.maxFolders &&
           sum.bytes <= limits_.maxMinuteBytes;
}

std::optional<std::string> ReceivedFilesGate::DiskRefusal(
    const ReceivedFilesPlan& plan, const std::filesystem::path& folder) const {
    // With no source, or a read that fails, the transfer is refused.
    const std::optional<DiskSpace> disk = diskSpace_ ? diskSpace_(folder) : std::nullopt;
    if (!disk) {
        return fmt::format("the free room of the disk that holds '{}' could not be read",
                           folder.string());
    }
    // For a 500 GiB disk, 5 % is 25 GiB, which beats 1 GiB. For a 10 GiB disk, 0.5 GiB loses to 1
    // GiB. Dividing before multiplying keeps the product from overflowing.
    const uint64_t keep =
        std::max(limits_.minFreeBytes, disk->totalBytes / 100 * limits_.minFreePercent);
    const uint64_t needed = plan.FootprintBytes(disk->blockSize);
    // needed is compared with the free room first, so the subtraction cannot wrap.
    if (needed <= disk->availableBytes && disk->availableBytes - needed >= keep) {
        return std::nullopt;
    }
    return fmt::format(
        "they need {} and this disk has {} free, which must not drop below {} ({} or {} % of "
        "the disk)",
        SizeText(needed), SizeText(disk->availableBytes), SizeText(keep),
        SizeText(limits_.minFreeBytes), limits_.minFreePercent);
}

}  // namespace velmor
