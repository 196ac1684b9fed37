#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace velmor::test {

// A fresh folder under the temporary folder, removed with everything in it when the
// object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Sets (or, with nullptr, unsets) an environment variable for the object's lifetime.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    bool hadValue_ = false;
    std::string previous_;
};

// Reads a whole file; "" when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Writes `text` as the whole file, making the folders it lies in.
void WriteFile(const std::filesystem::path& path, const std::string& text);

// Every path below `folder`, relative to it, hidden ones included.
std::set<std::string> FolderContents(const std::filesystem::path& folder);

}  // namespace velmor::test
