#pragma once

#include <string>
#include <string_view>

namespace velmor::test {

// The full path of a program or folder of this build tree, from its path below the tree's
// top (the VELMOR_* paths of the CMake files, velmor_build_tree_paths). The top is found
// from this program's own place, so no compile command carries the checkout's folder and
// a fresh clone's compiles hit the compiler cache another clone filled. An absolute path
// is returned as it stands.
std::string InBuildTree(std::string_view relative);

}  // namespace velmor::test
