#pragma once

#include <cstdint>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace velmor::test {

// A real disk of a size the test chooses: a tmpfs of `bytes` mounted on a fresh
// temporary folder, unmounted and removed when the object goes. Mounting needs root;
// Mounted() says whether it worked. Only what is written takes memory.
class TmpfsMount {
  public:
    explicit TmpfsMount(uint64_t bytes);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool Mounted() const { return mounted_; }
    const std::filesystem::path& Path() const { return folder_.Path(); }

  private:
    TempDir folder_;
    bool mounted_ = false;
};

}  // namespace velmor::test
