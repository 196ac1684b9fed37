/*
 * Settings on a file that is read and parsed whole on every call. ReadStore turns the path into
 * parsed text: an empty store for a missing file, nothing for any other failure. Set and Remove
 * read, change and write back atomically under one mutex, and skip the write when nothing would
 * change. The typed getters of the base class parse or format through Get and Set.
 */
#include "platform/user_settings.h"

#include <charconv>
#include <fstream>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/user_settings_text.h"

namespace velmor::platform {
namespace fs = std::filesystem;
namespace {

// A missing file is an empty store; any other failure leaves nothing to read.
std::optional<UserSettingsText> ReadStore(const fs::path& path) {
    // An empty path, which StoredUserSettings gives when there is no config folder, makes every
    // read and change fail.
    if (path.empty()) {
        return std::nullopt;
    }
    std::error_code error;
    const auto status = fs::status(path, error);
    // A missing file is tested before the error code, so it yields an empty store and a first Set
    // creates the file.
    if (status.type() == fs::file_type::not_found) {
        return UserSettingsText{};
    }
    if (error || !fs::is_regular_file(status)) {
        return std::nullopt;
    }
    const auto size = fs::file_size(path, error);
    // Past the cap the file is neither read nor overwritten, since every change starts from a
    // successful read.
    if (error || size > UserSettingsFile::kMaxBytes) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (!in.is_open() || in.bad()) {
        return std::nullopt;
    }
    // gcount trims the buffer when the file shrank between file_size and the read, so no trailing
    // zero bytes reach Parse.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return UserSettingsText::Parse(bytes);
}

}  // namespace

std::optional<int64_t> UserSettings::GetInt(std::string_view key) const {
    const std::optional<std::string> text = Get(key);
    if (!text) {
        return std::nullopt;
    }
    // Only spaces and tabs are stripped. from_chars takes a leading minus but no plus, so " -5 "
    // gives -5 and "+5" gives nothing.
    std::string_view digits(*text);
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) {
        digits.remove_prefix(1);
    }
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) {
        digits.remove_suffix(1);
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole trimmed text must be consumed: "12abc" stops at 'a' and fails, a value outside
    // int64_t fails, and an empty text fails too.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
        return std::nullopt;
    }
    return value;
}

bool UserSettings::SetInt(std::string_view key, int64_t value) {
    return Set(key, std::to_string(value));
}

std::string UserSettings::GetString(std::string_view key, std::string_view fallback) const {
    return Get(key).value_or(std::string(fallback));
}

UserSettingsFile::UserSettingsFile(std::function<fs::path()> locate) : locate_(std::move(locate)) {}

std::optional<std::string> UserSettingsFile::Get(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const std::optional<UserSettingsText> store = ReadStore(locate_());
    return store ? store->Get(key) : std::nullopt;
}

bool UserSettingsFile::Set(std::string_view key, std::string_view value) {
    // Checked here because UserSettingsText::Set ignores an invalid key silently; this way the
    // caller sees false and the file is not touched.
    if (!IsValidUserSettingsKey(key)) {
        return false;
    }
    std::lock_guard lock(mutex_);
    const fs::path path = locate_();
    std::optional<UserSettingsText> store = ReadStore(path);
    if (!store) {
        return false;
    }
    // An equal stored value returns true without writing, so the file and its mode stay as they
    // are.
    if (store->Get(key) == value) {
        return true;
    }
    store->Set(key, value);
    return WriteFileAtomically(path, store->Serialize());
}

bool UserSettingsFile::Remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    const fs::path path = locate_();
    std::optional<UserSettingsText> store = ReadStore(path);
    if (!store) {
        return false;
    }
    // An absent key already meets the promise of Remove, so nothing is written.
    if (!store->Get(key)) {
        return true;
    }
    store->Remove(key);
    return WriteFileAtomically(path, store->Serialize());
}

// Process-wide because defaults.conf is the user's one file, which every part reads.
UserSettings& StoredUserSettings() {
    // A function-local static is built once, even when first called from several threads; the
    // lambda runs at each call, so the path follows ConfigDir as it is then.
    static UserSettingsFile settings([] {
        const fs::path dir = ConfigDir();
        return dir.empty() ? fs::path() : dir / "defaults.conf";
    });
    return settings;
}

}  // namespace velmor::platform
