#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "tests/support/temp_dir.h"

namespace velmor::test {

// A real disk of a size the test chooses: a tmpfs of `bytes` mounted on a fresh
// temporary folder, or over a folder the test names (hiding what it holds until the
// object goes), and unmounted when the object goes. Mounting needs root; Mounted() says
// whether it worked. Only what is written takes memory.
class TmpfsMount {
  public:
    explicit TmpfsMount(uint64_t bytes);
    TmpfsMount(uint64_t bytes, std::filesystem::path over);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool Mounted() const { return mounted_; }
    const std::filesystem::path& Path() const { return path_; }

    // Writes a file until the disk has no room left.
    void Fill() const;

  private:
    void Mount(uint64_t bytes);

    std::optional<TempDir> folder_;
    std::filesystem::path path_;
    bool mounted_ = false;
};

}  // namespace velmor::test
