/*
 * Packs copied paths into a files payload and passes received ones through the gate to the writer.
 * PackCopiedFiles expands the paths with FindCopiedFiles and AddFolder, sizes each file and checks
 * contents and names against their bounds. It then lays out a u32 file count and, for each file, a
 * u32 name length, the name, a u64 size and the bytes ReadWhole fills in, and hashes the result.
 * ReceiveFiles plans the body, asks the gate, and writes only an admitted plan.
 */
#include "clipboard/file_list_payload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/logger.h"
#include "clipboard/received_files_writer.h"
#include "foundation/wire_bytes.h"
#include "protocol/clipboard_chunk_message.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

struct CopiedFile {
    std::string name;
    fs::path path;
    uint64_t size = 0;
};

// Each regular file inside is named by the folder's last component, '/', then its path relative to
// the folder in '/' form: copying /home/a/pics holding x/y.png gives pics/x/y.png. A walk error
// ends the loop, keeping the files found so far.
void AddFolder(const fs::path& folder, std::vector<CopiedFile>& files) {
    std::error_code error;
    const fs::path base = fs::weakly_canonical(folder, error);
    const std::string folderName = base.filename().string();
    fs::recursive_directory_iterator walk(base, fs::directory_options::skip_permission_denied,
                                          error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        std::error_code statusError;
        // status follows links, so a link to a file is packed; an entry whose status cannot be
        // read is skipped.
        if (!fs::is_regular_file(walk->status(statusError))) {
            continue;
        }
        const fs::path relative = walk->path().lexically_relative(base);
        files.push_back({folderName + "/" + relative.generic_string(), walk->path(), 0});
    }
}

std::vector<CopiedFile> FindCopiedFiles(const std::vector<std::string>& paths) {
    std::vector<CopiedFile> files;
    for (const std::string& path : paths) {
        std::error_code error;
        // A path that is neither folder nor regular file, or whose status fails, is left out
        // without failing the pack.
        const fs::file_status status = fs::status(path, error);
        if (fs::is_directory(status)) {
            AddFolder(path, files);
        } else if (fs::is_regular_file(status)) {
            files.push_back({fs::path(path).filename().string(), path, 0});
        }
    }
    // A longer name would end the receiver's walk and lose every entry after it.
    std::erase_if(files, [](const CopiedFile& f) { return f.name.size() > kMaxReceivedNameBytes; });
    return files;
}

// Loops because read may return fewer bytes than asked. EINTR retries, while an error or an early
// end of file leaves done short and returns false, as for a file that shrank after it was sized.
bool ReadWhole(const fs::path& path, uint8_t* to, uint64_t size) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    uint64_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, to + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<uint64_t>(got);
    }
    close(fd);
    return done == size;
}

}  // namespace

std::optional<ClipboardPayload> PackCopiedFiles(const std::vector<std::string>& paths,
                                                std::optional<OversizedCopy>* oversized) {
    std::vector<CopiedFile> files = FindCopiedFiles(paths);
    if (files.empty()) {
        return std::nullopt;
    }
    // framing starts at 4 for the file count and adds 12 per file (its u32 name length and u64
    // size) plus the name: files named a.txt and b give 4 + 17 + 13 = 34.
    uint64_t contents = 0;
    uint64_t framing = 4;
    for (CopiedFile& file : files) {
        std::error_code error;
        // A file that vanished or cannot be sized makes the whole pack give nothing.
        file.size = fs::file_size(file.path, error);
        if (error) {
            return std::nullopt;
        }
        contents += file.size;
        framing += 12 + file.name.size();
    }
    const uint64_t total = contents + framing;
    auto log = common::Logger::GetCoreLogger();
    // The bound is on what the person copied; the names travel beside it.
    if (contents > kMaxClipboardPayloadBytes || framing > kMaxClipboardFramingBytes) {
        log->warn("[CLIPBOARD] Copied files total {} bytes -- over the {} MB limit, not sending.",
                  total, kMaxClipboardPayloadBytes >> 20);
        if (oversized != nullptr) {
            *oversized =
                OversizedCopy{static_cast<uint8_t>(ClipboardPayloadType::kFiles), contents};
        }
        return std::nullopt;
    }
    ClipboardPayload payload;
    payload.type = static_cast<uint8_t>(ClipboardPayloadType::kFiles);
    payload.fileCount = static_cast<uint32_t>(files.size());
    payload.bytes.resize(total);
    std::span<uint8_t> out(payload.bytes);
    StoreU32(out, 0, payload.fileCount);
    size_t at = 4;
    for (const CopiedFile& file : files) {
        StoreU32(out, at, static_cast<uint32_t>(file.name.size()));
        std::memcpy(out.data() + at + 4, file.name.data(), file.name.size());
        at += 4 + file.name.size();
        StoreU64(out, at, file.size);
        at += 8;
        // A short read drops the whole payload rather than send an entry left part zero.
        if (!ReadWhole(file.path, out.data() + at, file.size)) {
            return std::nullopt;
        }
        at += file.size;
    }
    // The hash covers framing as well as contents, so renaming a file changes it.
    payload.hash = Fnv1a64(payload.bytes);
    log->info("[CLIPBOARD] Packed {} file(s), {} bytes (hash 0x{:016X}).", payload.fileCount, total,
              payload.hash);
    return payload;
}

ReceivedFilesOutcome ReceiveFiles(std::span<const uint8_t> body, const fs::path& folder,
                                  ReceivedFilesGate& gate, uint64_t peerId) {
    ReceivedFilesOutcome outcome;
    const ReceivedFilesLimits& limits = gate.Limits();
    // A refusal from planning wins; the gate is only asked about a plan that parsed.
    const ReceivedFilesPlan plan = PlanReceivedFiles(body, limits.maxFiles, limits.maxFolders);
    outcome.refusal = plan.refusal ? plan.refusal : gate.Admit(peerId, plan, folder);
    if (outcome.refusal) {
        return outcome;
    }
    if (auto placed = WriteReceivedFiles(plan, folder)) {
        outcome.placed = std::move(*placed);
    } else {
        outcome.refusal = FilesRefusal{FilesRefusalReason::kNotWritten, plan.declaredFiles,
                                       plan.bytes, placed.error().message};
    }
    return outcome;
}

}  // namespace velmor
