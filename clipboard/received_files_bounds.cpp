/*
 * Turns byte counts and refusal reasons into the text a person reads in the activity log. SizeText
 * picks the largest unit, up to GiB, that a size reaches and falls back to ByteCountText where one
 * decimal would show a whole figure. The two line builders use it: one for the receiving end from
 * a FilesRefusal, one for the sending end from the raw reason its peer sent back.
 */
#include "clipboard/received_files_bounds.h"

#include "base/formatting.h"

namespace velmor {

std::string ByteCountText(uint64_t bytes) {
    const std::string digits = std::to_string(bytes);
    std::string grouped;
    for (size_t at = 0; at < digits.size(); ++at) {
        // A comma goes before each digit that has a multiple of three digits after it: 1234567 has
        // seven digits, so commas go before positions 1 and 4, giving "1,234,567".
        if (at > 0 && (digits.size() - at) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[at];
    }
    return grouped + (bytes == 1 ? " byte" : " bytes");
}

std::string SizeText(uint64_t bytes) {
    constexpr const char* kUnits[] = {"KiB", "MiB", "GiB"};
    int unit = -1;
    uint64_t unitBytes = 1;
    // The loop stops at GiB, so unitBytes is at most 1 << 30 and unitBytes * 1024 cannot overflow.
    // For 1536 bytes, unit becomes 0 (KiB) and unitBytes 1024, which gives "1.5 KiB".
    while (unit < 2 && bytes >= unitBytes * 1024) {
        ++unit;
        unitBytes *= 1024;
    }
    // Below 1024 bytes no unit applies, so the size is given to the byte.
    if (unit < 0) {
        return ByteCountText(bytes);
    }
    // Exact multiples drop the decimal: 4 << 30 bytes gives "4 GiB".
    if (bytes % unitBytes == 0) {
        return fmt::format("{} {}", bytes / unitBytes, kUnits[unit]);
    }
    const std::string rounded =
        fmt::format("{:.1f}", static_cast<double>(bytes) / static_cast<double>(unitBytes));
    // A size just past a bound would read as the bound itself ("64.0 MiB" beside
    // "64 MiB"): such a size is given to the byte.
    if (rounded.ends_with(".0")) {
        return ByteCountText(bytes);
    }
    return rounded + " " + kUnits[unit];
}

std::string FilesRefusedHereLine(const FilesRefusal& refusal, std::string_view sender) {
    // Only kNotWritten was admitted and then failed, so its line says that saving failed rather
    // than that the files were refused.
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
    // The wire value is cast without a check. Any value that matches no case reaches the default,
    // which gives a line with no reason.
    switch (static_cast<FilesRefusalReason>(reason)) {
        case FilesRefusalReason::kTooManyFiles:
            why = fmt::format("more than {} files in one transfer", limits.maxFiles);
            break;
        case FilesRefusalReason::kTooManyFolders:
            why = fmt::format("more than {} folders in one transfer", limits.maxFolders);
            break;
        case FilesRefusalReason::kTooLarge:
            why = fmt::format("more than the {} a copy may hold", SizeText(limits.maxBytes));
            break;
        case FilesRefusalReason::kMinuteAllowance:
            // This wording names the session and tells the sender to retry, unlike the receiving
            // end's reason for the same bound.
            why = fmt::format(
                "more than {} files, {} folders or {} from this session within a minute; copy "
                "them again in a minute",
                limits.maxFiles, limits.maxFolders, SizeText(limits.maxMinuteBytes));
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
