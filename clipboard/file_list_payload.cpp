#include "clipboard/file_list_payload.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/logger.h"
#include "foundation/text.h"
#include "foundation/wire_bytes.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

struct CopiedFile {
    std::string name;
    fs::path path;
    uint64_t size = 0;
};

void AddFolder(const fs::path& folder, std::vector<CopiedFile>& files) {
    std::error_code error;
    const fs::path base = fs::weakly_canonical(folder, error);
    const std::string folderName = base.filename().string();
    fs::recursive_directory_iterator walk(base, fs::directory_options::skip_permission_denied,
                                          error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        std::error_code statusError;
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

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int Get() const { return fd_; }

  private:
    int fd_;
};

// Opens `name` below `dirFd` without leaving it and without following any link.
int OpenBeneath(int dirFd, const std::string& name, uint64_t flags, uint64_t mode) {
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd;
    do {
        fd = syscall(SYS_openat2, dirFd, name.c_str(), &how, sizeof(how));
    } while (fd < 0 && errno == EAGAIN);
    return static_cast<int>(fd);
}

bool HasControlCharacter(std::string_view name) {
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

// The name's folders and file, or nothing when the name may not be written.
std::optional<std::vector<std::string>> SafeComponents(std::string& name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.front() == '/' || HasControlCharacter(name)) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        std::string part = name.substr(start, end - start);
        if (part == "..") {
            return std::nullopt;
        }
        if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    return parts;
}

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// Creates the entry's folders one at a time below `root` and writes its file.
bool WriteBeneath(int root, const std::vector<std::string>& parts,
                  std::span<const uint8_t> content) {
    FileDescriptor dir(dup(root));
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        mkdirat(dir.Get(), parts[i].c_str(), 0700);
        FileDescriptor next(OpenBeneath(dir.Get(), parts[i], O_DIRECTORY | O_PATH, 0));
        if (next.Get() < 0) {
            return false;
        }
        dir = std::move(next);
    }
    FileDescriptor file(
        OpenBeneath(dir.Get(), parts.back(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600));
    return file.Get() >= 0 && WriteAll(file.Get(), content);
}

}  // namespace

std::optional<ClipboardPayload> PackCopiedFiles(const std::vector<std::string>& paths) {
    std::vector<CopiedFile> files = FindCopiedFiles(paths);
    if (files.empty()) {
        return std::nullopt;
    }
    uint64_t total = 4;
    for (CopiedFile& file : files) {
        std::error_code error;
        file.size = fs::file_size(file.path, error);
        if (error) {
            return std::nullopt;
        }
        total += 12 + file.name.size() + file.size;
    }
    auto log = common::Logger::GetCoreLogger();
    if (total > kMaxFilesPayloadBytes) {
        log->warn("[CLIPBOARD] Copied files total {} bytes -- over the {} MB limit, not sending.",
                  total, kMaxFilesPayloadBytes >> 20);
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
        if (!ReadWhole(file.path, out.data() + at, file.size)) {
            return std::nullopt;
        }
        at += file.size;
    }
    payload.hash = Fnv1a64(payload.bytes);
    log->info("[CLIPBOARD] Packed {} file(s), {} bytes (hash 0x{:016X}).", payload.fileCount, total,
              payload.hash);
    return payload;
}

std::vector<fs::path> UnpackReceivedFiles(std::span<const uint8_t> body, const fs::path& folder) {
    std::vector<fs::path> written;
    if (body.size() < 5) {
        return written;
    }
    FileDescriptor root(open(folder.c_str(), O_DIRECTORY | O_PATH | O_CLOEXEC));
    if (root.Get() < 0) {
        return written;
    }
    auto log = common::Logger::GetCoreLogger();
    const uint32_t count = LoadU32(body, 0);
    uint64_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (body.size() - at < 4) {
            break;
        }
        const uint32_t nameLength = LoadU32(body, at);
        at += 4;
        if (nameLength == 0 || nameLength > kMaxReceivedNameBytes ||
            body.size() - at < uint64_t{nameLength} + 8) {
            break;
        }
        std::string name(reinterpret_cast<const char*>(body.data() + at), nameLength);
        at += nameLength;
        const uint64_t contentLength = LoadU64(body, at);
        at += 8;
        if (contentLength > body.size() - at) {
            break;
        }
        const auto content = body.subspan(at, contentLength);
        at += contentLength;
        const auto parts = SafeComponents(name);
        if (!parts) {
            log->warn("[CLIPBOARD] Refused a received path that escapes the receive folder: '{}'.",
                      StripControlCharacters(name));
            continue;
        }
        if (!WriteBeneath(root.Get(), *parts, content)) {
            log->warn("[CLIPBOARD] Could not write the received file '{}' ({}).",
                      StripControlCharacters(name), std::strerror(errno));
            continue;
        }
        fs::path target = folder;
        for (const std::string& part : *parts) {
            target /= part;
        }
        written.push_back(std::move(target));
    }
    return written;
}

}  // namespace velmor
