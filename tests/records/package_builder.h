/*
 * Produces update-package archives in memory with libarchive, as tar.gz (restricted pax plus gzip)
 * or zip. The constructor opens a writer whose write callback, Append, adds every output block to
 * bytes_. Each adder builds one entry through NewEntry, then Write writes its header and data and
 * frees it, returning the builder for chaining. Bytes closes the writer to flush trailers and
 * compressed data, so it belongs after the last entry.
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

namespace velmor::test {

// Builds an update package in memory entry by entry, including entries a real package
// must never hold (links, devices, paths outside the package).
class PackageBuilder {
  public:
    enum class Format { kTarGz, kZip };

    explicit PackageBuilder(Format format = Format::kTarGz) : writer_(archive_write_new()) {
        if (format == Format::kTarGz) {
            archive_write_set_format_pax_restricted(writer_);
            archive_write_add_filter_gzip(writer_);
        } else {
            archive_write_set_format_zip(writer_);
        }
        // No open or close callbacks are needed; &bytes_ is the user pointer handed back to
        // Append, and bytes_ already exists because it is declared before writer_.
        archive_write_open(writer_, &bytes_, nullptr, &Append, nullptr);
    }
    // The destructor body runs before members are destroyed, so output flushed while freeing still
    // lands in bytes_.
    ~PackageBuilder() { archive_write_free(writer_); }
    PackageBuilder(const PackageBuilder&) = delete;
    PackageBuilder& operator=(const PackageBuilder&) = delete;

    PackageBuilder& File(const std::string& path, const std::string& contents, int mode = 0644) {
        return Add(path, AE_IFREG, mode, contents);
    }
    PackageBuilder& Folder(const std::string& path) { return Add(path, AE_IFDIR, 0755, ""); }
    PackageBuilder& Symlink(const std::string& path, const std::string& target) {
        archive_entry* entry = NewEntry(path, AE_IFLNK, 0777, 0);
        archive_entry_set_symlink(entry, target.c_str());
        return Write(entry, "");
    }
    PackageBuilder& Hardlink(const std::string& path, const std::string& target) {
        // A hard link is a zero-size regular entry whose hardlink field names the target.
        archive_entry* entry = NewEntry(path, AE_IFREG, 0644, 0);
        archive_entry_set_hardlink(entry, target.c_str());
        return Write(entry, "");
    }
    PackageBuilder& Fifo(const std::string& path) { return Add(path, AE_IFIFO, 0644, ""); }

    // The finished package.
    std::string Bytes() {
        archive_write_close(writer_);
        return bytes_;
    }

  private:
    static la_ssize_t Append(archive*, void* user, const void* data, size_t size) {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
    }
    static archive_entry* NewEntry(const std::string& path, unsigned type, int mode, size_t size) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, path.c_str());
        archive_entry_set_filetype(entry, type);
        archive_entry_set_perm(entry, mode);
        archive_entry_set_size(entry, static_cast<la_int64_t>(size));
        return entry;
    }
    PackageBuilder& Add(const std::string& path, unsigned type, int mode,
                        const std::string& contents) {
        // The declared size comes from contents, so the header agrees with the data written after
        // it.
        return Write(NewEntry(path, type, mode, contents.size()), contents);
    }
    PackageBuilder& Write(archive_entry* entry, const std::string& contents) {
        archive_write_header(writer_, entry);
        if (!contents.empty()) {
            archive_write_data(writer_, contents.data(), contents.size());
        }
        archive_entry_free(entry);
        return *this;
    }

    std::string bytes_;
    archive* writer_;
};

}  // namespace velmor::test
