/*
 * Finds, once per process, the nearest folder above the running executable that holds
 * CMakeCache.txt, and joins relative paths onto it.
 */
#include "tests/support/build_tree_path.h"

#include <filesystem>
#include <stdexcept>

namespace velmor::test {
namespace {

// The nearest folder above this program that CMake configured.
std::filesystem::path FindBuildTreeTop() {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    for (std::filesystem::path folder = self.parent_path(); !folder.empty();
         folder = folder.parent_path()) {
        if (std::filesystem::exists(folder / "CMakeCache.txt")) {
            return folder;
        }
        // Stop after checking the root: the root's parent_path is the root itself, so the loop
        // would never end.
        if (folder == folder.root_path()) {
            break;
        }
    }
    throw std::runtime_error(self.string() +
                             " is not inside a build tree (no CMakeCache.txt above it)");
}

}  // namespace

std::string InBuildTree(std::string_view relative) {
    // Found on the first call only; if the search throws, the next call searches again.
    static const std::filesystem::path top = FindBuildTreeTop();
    return (top / relative).lexically_normal().string();
}

}  // namespace velmor::test
