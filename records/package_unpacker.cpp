/*
 * Unpacks an update archive with libarchive, reading from a file descriptor and writing through a
 * disk writer. UnpackPackage walks the headers in order and refuses any entry that is not a plain
 * file or folder, or whose path would leave the destination. It rewrites each entry's mode and
 * path under `destination`, then streams file data through CopyData, which keeps a running byte
 * total across all entries. Any refusal ends the whole unpacking with kInvalidArgument and a short
 * reason.
 */
#include "records/package_unpacker.h"

#include <unistd.h>

#include <memory>
#include <string>

#include <archive.h>
#include <archive_entry.h>

namespace velmor::update {
namespace {

using ReadHandle = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteHandle = std::unique_ptr<archive, decltype(&archive_write_free)>;

common::Unexpected Refused(const std::string& why) {
    return common::Fail(common::ErrorCode::kInvalidArgument, why);
}

// Relative, without "..": the path stays inside the destination folder.
bool StaysInside(const std::filesystem::path& path) {
    // Example: "bin/app" passes, while "/etc/x", "" and "a/../b" fail.
    if (path.empty() || path.is_absolute()) {
        return false;
    }
    // Iteration yields whole components, so ".." is caught anywhere in the path. A component such
    // as "..foo" is a different name and passes.
    for (const auto& part : path) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

common::Result<void> CopyData(archive* reader, archive* writer, uint64_t& total,
                              uint64_t maxTotal) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        // The offset lets sparse data be written at its proper place.
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) {
            return {};
        }
        if (status != ARCHIVE_OK) {
            return Refused(archive_error_string(reader) ? archive_error_string(reader)
                                                        : "unreadable entry data");
        }
        // `total` is shared across entries, so the limit covers the whole package rather than each
        // file. It is counted before the write, so the block that crosses the limit is never
        // written.
        total += size;
        if (total > maxTotal) {
            return Refused("the package unpacks to more than the allowed size");
        }
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
            return Refused(archive_error_string(writer) ? archive_error_string(writer)
                                                        : "could not write an entry");
        }
    }
}

}  // namespace

common::Result<void> UnpackPackage(int fd, const std::filesystem::path& destination,
                                   const UnpackLimits& limits) {
    // The descriptor may have been left at its end by whatever wrote it, so it is rewound to byte
    // 0 first.
    if (lseek(fd, 0, SEEK_SET) != 0) {
        return Refused("the package cannot be read from its start");
    }
    ReadHandle reader(archive_read_new(), &archive_read_free);
    WriteHandle writer(archive_write_disk_new(), &archive_write_free);
    if (!reader || !writer) {
        return Refused("out of memory");
    }
    // Enabling every filter accepts any compression libarchive supports, over tar or zip only.
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_zip(reader.get());
    // Paths are prefixed with the destination, so absolute paths are refused above
    // instead of by the library's own flag.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_NO_OVERWRITE);
    // Data is read in 64 KiB blocks.
    if (archive_read_open_fd(reader.get(), fd, 64 * 1024) != ARCHIVE_OK) {
        return Refused("not an archive");
    }
    uint64_t entries = 0;
    uint64_t total = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status != ARCHIVE_OK) {
            return Refused("a damaged archive");
        }
        // Every header is counted before it is checked. With maxEntries 100000, the 100001st
        // header fails.
        if (++entries > limits.maxEntries) {
            return Refused("too many entries");
        }
        const char* name = archive_entry_pathname(entry);
        const std::filesystem::path path = name != nullptr ? name : "";
        const auto type = archive_entry_filetype(entry);
        if (!StaysInside(path)) {
            return Refused("an entry outside the package folder");
        }
        // A hard link can appear with a regular-file type, so it is refused separately.
        if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) != nullptr) {
            return Refused("an entry that is neither a file nor a folder");
        }
        // Any execute bit, whether owner, group or other, gives 0755. Because the mode is replaced
        // whole, special bits are dropped.
        const bool executable = (archive_entry_perm(entry) & 0111) != 0;
        archive_entry_set_perm(entry, type == AE_IFDIR || executable ? 0755 : 0644);
        // The path is made destination-prefixed only after the inside check, so the writer never
        // sees the archive's own path.
        archive_entry_set_pathname(entry, (destination / path).c_str());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            return Refused(archive_error_string(writer.get()) ? archive_error_string(writer.get())
                                                              : "could not write an entry");
        }
        // Folders carry no data; only regular files go through CopyData.
        if (type == AE_IFREG) {
            if (auto copied = CopyData(reader.get(), writer.get(), total, limits.maxTotalBytes);
                !copied) {
                return copied;
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            return Refused("could not finish an entry");
        }
    }
    // Closing the writer can still fail, so its result decides success.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        return Refused("could not finish unpacking");
    }
    return {};
}

}  // namespace velmor::update
