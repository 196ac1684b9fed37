#include "clipboard/received_files_journal.h"

#include <fcntl.h>

#include <charconv>
#include <optional>

#include "base/formatting.h"

namespace velmor {
namespace {

int64_t ModifiedNs(const struct stat& file) {
    return static_cast<int64_t>(file.st_mtim.tv_sec) * 1'000'000'000 + file.st_mtim.tv_nsec;
}

// Reads the number at the start of `text` and the space after it.
template <typename Number>
bool TakeNumber(std::string_view& text, Number& number) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end == text.data() + text.size() || *end != ' ') {
        return false;
    }
    text.remove_prefix(static_cast<size_t>(end - text.data()) + 1);
    return true;
}

// The file of a "P inode size modified path" line, from after its "P ".
std::optional<PlacedFile> PlacedLine(std::string_view rest) {
    PlacedFile file;
    if (!TakeNumber(rest, file.inode) || !TakeNumber(rest, file.size) ||
        !TakeNumber(rest, file.modifiedNs) || file.inode == 0 || rest.empty()) {
        return std::nullopt;
    }
    file.path = std::string(rest);
    return file;
}

}  // namespace

bool PlacedFile::Is(const struct stat& there) const {
    return inode == 0 || (S_ISREG(there.st_mode) && there.st_ino == inode &&
                          there.st_size == size && ModifiedNs(there) == modifiedNs);
}

PlacedFile StagedFile(int folder, const std::string& name, std::string path) {
    PlacedFile file{std::move(path)};
    struct stat staged {};
    if (folder >= 0 && fstatat(folder, name.c_str(), &staged, AT_SYMLINK_NOFOLLOW) == 0) {
        file.inode = staged.st_ino;
        file.size = staged.st_size;
        file.modifiedNs = ModifiedNs(staged);
    }
    return file;
}

// "D folder" for each folder; "P inode size modified path" for each file whose staged
// form is known, "F path" for one whose is not (the form an earlier build wrote).
std::string JournalText(const PlacementJournal& journal) {
    std::string text;
    for (const std::string& folder : journal.folders) {
        text += "D " + folder + "\n";
    }
    for (const PlacedFile& file : journal.files) {
        text += file.inode == 0 ? fmt::format("F {}\n", file.path)
                                : fmt::format("P {} {} {} {}\n", file.inode, file.size,
                                              file.modifiedNs, file.path);
    }
    return text;
}

PlacementJournal ParseJournal(std::string_view text) {
    PlacementJournal journal;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
        const std::string_view line = text.substr(start, end - start);
        if (line.starts_with("D ")) {
            journal.folders.emplace_back(line.substr(2));
        } else if (line.starts_with("F ")) {
            journal.files.push_back({std::string(line.substr(2))});
        } else if (auto file = line.starts_with("P ") ? PlacedLine(line.substr(2)) : std::nullopt) {
            journal.files.push_back(std::move(*file));
        }
    }
    return journal;
}

}  // namespace velmor
