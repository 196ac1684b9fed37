#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// A file a transfer moves into place, as it was staged, so that a take-back moves back
// only that very file and never one the person put in its place since.
struct PlacedFile {
    // Below the receive folder.
    std::string path;
    // Its inode, size and modification time; inode 0 when they are not known (a journal
    // of an earlier build): whatever file is in its place is then taken for it.
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;

    // Whether `there` (read without following a link) is this file, unchanged. A change
    // that keeps the inode, the size and the modification time to the clock's tick is not
    // told apart; a person's edit does not.
    bool Is(const struct stat& there) const;
};

// The file `name` in the open folder `folder`, as `path`; inode 0 when it cannot be read.
PlacedFile StagedFile(int folder, const std::string& name, std::string path);

// What a move into place does: the files it places, parents of the folders it makes
// first. Written before the move begins, so that a move a kill cut short can be taken back.
struct PlacementJournal {
    std::vector<PlacedFile> files;
    std::vector<std::string> folders;
};

// One line per entry: names in a journal hold no control character (received names with
// one are refused), so each line reads back whole.
std::string JournalText(const PlacementJournal& journal);
PlacementJournal ParseJournal(std::string_view text);

}  // namespace velmor
