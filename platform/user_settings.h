#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::platform {

// Small named preferences that outlive the process: the interface theme, the chosen
// camera and microphone, and what a user or a test must be able to change (server
// address and ports, update keys, the log-upload token), each with its built-in value
// as the caller's fallback. Keys follow IsValidUserSettingsKey. Safe to call from any
// thread.
class UserSettings {
  public:
    virtual ~UserSettings() = default;

    // The stored text, or nothing when the key is absent or the store cannot be read.
    virtual std::optional<std::string> Get(std::string_view key) const = 0;
    // False when the key is invalid or the store cannot be written; the old value then
    // stays.
    virtual bool Set(std::string_view key, std::string_view value) = 0;
    // True when the key is absent afterwards.
    virtual bool Remove(std::string_view key) = 0;

    // The stored value read as a whole decimal number (blanks around it allowed);
    // nothing when it is absent or not such a number.
    std::optional<int64_t> GetInt(std::string_view key) const;
    bool SetInt(std::string_view key, int64_t value);
    std::string GetString(std::string_view key, std::string_view fallback) const;
};

// Keeps the settings in one key=value file (see UserSettingsText). Every call reads the
// file afresh, so hand edits count at once; a change replaces the file whole (mode
// 0600). A file that exists but cannot be read, or is larger than kMaxBytes, is never
// overwritten: reads find nothing and changes fail.
class UserSettingsFile final : public UserSettings {
  public:
    static constexpr size_t kMaxBytes = 256 * 1024;

    // `locate` names the file at each call; an empty path makes every call fail.
    explicit UserSettingsFile(std::function<std::filesystem::path()> locate);

    std::optional<std::string> Get(std::string_view key) const override;
    bool Set(std::string_view key, std::string_view value) override;
    bool Remove(std::string_view key) override;

  private:
    std::function<std::filesystem::path()> locate_;
    mutable std::mutex mutex_;  // one read-change-write at a time within the process
};

// The user's settings: $XDG_CONFIG_HOME/Velmor/defaults.conf, located at each call.
UserSettings& StoredUserSettings();

}  // namespace velmor::platform
