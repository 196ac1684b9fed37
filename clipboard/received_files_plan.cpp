/*
 * Reads a received files payload into a plan without writing anything. The payload is a 32-bit
 * file count, then for each entry a 32-bit name length, the name, a 64-bit content length and the
 * content. Each name is normalised by SafePath and kept out of the staging folder by StagingName;
 * each kept entry holds a view into the payload. After the first refusal, entries are only
 * measured, so the plan's byte total covers the whole transfer. ForEachNewFolder then counts the
 * distinct folders the kept entries need.
 */
#include "clipboard/received_files_plan.h"

#include <algorithm>

#include "base/formatting.h"
#include "base/logger.h"
#include "clipboard/file_list_payload.h"
#include "clipboard/received_files_stage.h"
#include "foundation/text.h"
#include "foundation/wire_bytes.h"

namespace velmor {
namespace {

// Only bytes below 0x20 and 0x7F count, so the bytes of multi-byte UTF-8 names pass.
bool HasControlCharacter(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// The name as a path below the receive folder, or nothing when it may not be written.
std::optional<std::string> SafePath(std::string& name) {
    // Backslashes count as separators, so "a\..\b" is refused like "a/../b".
    std::replace(name.begin(), name.end(), '\\', '/');
    // front() needs a non-empty name; the caller has already refused a name length of 0.
    if (name.front() == '/' || HasControlCharacter(name)) {
        return std::nullopt;
    }
    std::string path;
    path.reserve(name.size());
    size_t start = 0;
    // The `<=` lets the part after the last slash be read too. Empty and "." parts are dropped, so
    // "./a//b/" becomes "a/b".
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = std::string_view(name).substr(start, end - start);
        // ".." is refused anywhere, even where it would not climb above the top, as in "a/../b".
        if (part == "..") {
            return std::nullopt;
        }
        if (!part.empty() && part != ".") {
            path += path.empty() ? "" : "/";
            path += part;
        }
        start = end + 1;
    }
    // A name made only of separators and dots, such as "./", leaves no path.
    if (path.empty()) {
        return std::nullopt;
    }
    return path;
}

// The receive folder's staging folder, or a name inside it.
bool StagingName(std::string_view path) {
    // This matches the staging folder and anything under it, but not a sibling whose name only
    // begins with the staging folder's name.
    return path.starts_with(kStagingFolderName) &&
           (path.size() == kStagingFolderName.size() || path[kStagingFolderName.size()] == '/');
}

std::string_view Parent(std::string_view folder) {
    const size_t slash = folder.rfind('/');
    // A path with no slash has an empty parent, and that ends the upward walk in ForEachNewFolder.
    return slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
}

}  // namespace

std::string_view ReceivedFile::Folder() const {
    return Parent(path);
}

std::string_view ReceivedFile::Name() const {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
}

void ForEachNewFolder(const std::vector<ReceivedFile>& files,
                      std::unordered_set<std::string_view>& made,
                      const std::function<bool(std::string_view)>& make) {
    std::vector<std::string_view> missing;
    for (const ReceivedFile& file : files) {
        // From the deepest folder up to the first one already made, so each file costs
        // one look-up unless it brings new folders, however deep it lies.
        missing.clear();
        // The walk stops at the first folder already made. For "a/b/c/f" with "a" made, missing
        // holds "a/b/c" and then "a/b", and these are made in reverse.
        for (std::string_view folder = file.Folder(); !folder.empty() && !made.contains(folder);
             folder = Parent(folder)) {
            missing.push_back(folder);
        }
        for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
            // The folder is inserted before make runs, so a refused folder still counts. The first
            // false return leaves every later folder unvisited. The set holds views into `files`,
            // so it must not outlive them.
            made.insert(*folder);
            if (!make(*folder)) {
                return;
            }
        }
    }
}

uint64_t ReceivedFilesPlan::FootprintBytes(uint64_t blockSize) const {
    // A block size of 0 is taken as 1, so the division below is always defined.
    const uint64_t block = std::max<uint64_t>(blockSize, 1);
    uint64_t blocks = folders;
    for (const ReceivedFile& file : files) {
        // With 4096-byte blocks, a 5,000-byte file takes 2 blocks and an empty file takes 1. With
        // one folder, that is 4 blocks, or 16,384 bytes.
        blocks += std::max<uint64_t>((file.content.size() + block - 1) / block, 1);
    }
    return blocks * block;
}

ReceivedFilesPlan PlanReceivedFiles(std::span<const uint8_t> body, uint64_t maxFiles,
                                    uint64_t maxFolders) {
    ReceivedFilesPlan plan;
    // Each call overwrites plan.refusal. Every call after the first is guarded by measureOnly, so
    // the first refusal stands.
    const auto refuse = [&](FilesRefusalReason reason, std::string why) {
        common::Logger::GetCoreLogger()->warn("[CLIPBOARD] Refused a received files payload: {}.",
                                              why);
        plan.refusal = FilesRefusal{reason, plan.declaredFiles, plan.bytes, std::move(why)};
    };
    if (body.size() < 4) {
        refuse(FilesRefusalReason::kMalformed, "it ends before its count of files");
        return plan;
    }
    plan.declaredFiles = LoadU32(body, 0);
    if (plan.declaredFiles == 0) {
        refuse(FilesRefusalReason::kMalformed, "it holds no files");
        return plan;
    }
    // Past the bound, and past a name that is refused, the entries are only measured: the
    // refusal tells the whole transfer's size.
    bool measureOnly = plan.declaredFiles > maxFiles;
    uint64_t at = 4;
    for (uint32_t i = 0; i < plan.declaredFiles; ++i) {
        // at never passes body.size(), since each advance is checked first, so left cannot wrap.
        const uint64_t left = body.size() - at;
        const uint32_t nameLength = left < 4 ? 0 : LoadU32(body, at);
        // The check covers the name plus the 8-byte content length that follows it. Testing left -
        // 4 instead of adding to at keeps the check from overflowing.
        if (left < 4 || nameLength == 0 || nameLength > kMaxReceivedNameBytes ||
            left - 4 < uint64_t{nameLength} + 8) {
            if (!measureOnly) {
                refuse(
                    FilesRefusalReason::kMalformed,
                    left < 4
                        ? fmt::format("it ends after {} of its {} entries", i, plan.declaredFiles)
                        : fmt::format("entry {} has a name length of {}", i + 1, nameLength));
            }
            break;
        }
        at += 4;
        const std::string_view rawName(reinterpret_cast<const char*>(body.data() + at), nameLength);
        at += nameLength;
        const uint64_t contentLength = LoadU64(body, at);
        at += 8;
        // contentLength is compared with what is left rather than added to at, so a huge claimed
        // length cannot overflow.
        if (contentLength > body.size() - at) {
            if (!measureOnly) {
                refuse(FilesRefusalReason::kMalformed,
                       fmt::format("entry {} claims {} bytes where {} are left", i + 1,
                                   contentLength, body.size() - at));
            }
            break;
        }
        const auto content = body.subspan(at, contentLength);
        at += contentLength;
        // Bytes are counted even while only measuring, so the refusal reports the full size.
        plan.bytes += contentLength;
        if (measureOnly) {
            continue;
        }
        std::string name(rawName);
        std::optional<std::string> path = SafePath(name);
        if (path && StagingName(*path)) {
            refuse(FilesRefusalReason::kUnsafeName,
                   fmt::format("the name '{}' is kept for the folder received files wait in",
                               StripControlCharacters(rawName)));
            measureOnly = true;
            continue;
        }
        // Told as it came: what SafePath made of it is not what the sender named.
        if (!path) {
            refuse(FilesRefusalReason::kUnsafeName,
                   fmt::format("the name '{}' would leave the receive folder or is not a file name",
                               StripControlCharacters(rawName)));
            measureOnly = true;
            continue;
        }
        plan.files.push_back({std::move(*path), content});
    }
    // The refusal recorded the bytes counted up to the point it was set; this replaces them with
    // the whole measured total.
    if (plan.refusal) {
        plan.refusal->bytes = plan.bytes;
    }
    // Counting stops one past the bound: the plan is refused by then.
    std::unordered_set<std::string_view> folders;
    // Once the set holds maxFolders + 1 folders, the callback returns false and counting stops.
    // The gate then sees a folder count over its bound.
    ForEachNewFolder(plan.files, folders,
                     [&](std::string_view) { return folders.size() <= maxFolders; });
    plan.folders = folders.size();
    return plan;
}

}  // namespace velmor
