#include "clipboard/received_files_bounds.h"

#include <fmt/format.h>

namespace velmor {

std::string SizeText(uint64_t bytes) {
    constexpr uint64_t kKiB = 1024;
    constexpr uint64_t kMiB = kKiB << 10;
    constexpr uint64_t kGiB = kMiB << 10;
    if (bytes >= kGiB) {
        return bytes % kGiB == 0 ? fmt::format("{} GiB", bytes / kGiB)
                                 : fmt::format("{:.1f} GiB", static_cast<double>(bytes) / kGiB);
    }
    if (bytes >= kMiB) {
        return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / kMiB);
    }
    if (bytes >= kKiB) {
        return fmt::format("{:.1f} KiB", static_cast<double>(bytes) / kKiB);
    }
    return fmt::format("{} bytes", bytes);
}

std::string FilesRefusedHereLine(const FilesRefusal& refusal, std::string_view sender) {
    if (refusal.reason == FilesRefusalReason::kNotWritten) {
        return fmt::format(
            "[!] Could not save the {} file(s) ({}) {} copied: {}. Nothing of them was kept.",
            refusal.files, SizeText(refusal.bytes), sender, refusal.why);
    }
    return fmt::format("[!] Refused the {} file(s) ({}) {} copied: {}. Nothing was saved.",
                       refusal.files, SizeText(refusal.bytes), sender, refusal.why);
}

std::string FilesRefusedThereLine(uint32_t reason, std::string_view receiver) {
    // The sender cannot know the receiver's figures: these are the ones this system
    // enforces.
    const ReceivedFilesLimits limits;
    std::string why;
    switch (static_cast<FilesRefusalReason>(reason)) {
        case FilesRefusalReason::kTooManyFiles:
            why = fmt::format("more than {} files in one transfer", limits.maxFiles);
            break;
        case FilesRefusalReason::kTooManyFolders:
            why = fmt::format("more than {} folders in one transfer", limits.maxFolders);
            break;
        case FilesRefusalReason::kTooLarge:
            why = fmt::format("more than {} in one transfer", SizeText(limits.maxBytes));
            break;
        case FilesRefusalReason::kMinuteAllowance:
            why = fmt::format(
                "more than {} files, {} folders or {} from this session within a minute; copy "
                "them again in a minute",
                limits.maxFiles, limits.maxFolders, SizeText(limits.maxBytes));
            break;
        case FilesRefusalReason::kDiskSpace:
            why = fmt::format("its disk would be left with less than {} or {} % free",
                              SizeText(limits.minFreeBytes), limits.minFreePercent);
            break;
        case FilesRefusalReason::kNotWritten:
            why = "they could not be written into its receive folder";
            break;
        case FilesRefusalReason::kUnsafeName:
            why = "a name would leave its receive folder or is not a file name";
            break;
        case FilesRefusalReason::kMalformed:
            why = "their lengths do not fit what was sent";
            break;
        default:
            return fmt::format("[!] {} refused the files copied here.", receiver);
    }
    return fmt::format("[!] {} refused the files copied here: {}. Nothing of them was saved there.",
                       receiver, why);
}

}  // namespace velmor
