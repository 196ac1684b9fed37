/*
 * Keeps the saved-devices list in memory behind one mutex, loads it lazily from an encrypted file
 * and rewrites the whole file after each change. Every public method locks, calls LoadLocked
 * (which does its work only once) and then works on entries_, which is kept sorted. Each save
 * builds records from the entries, hands them to a fresh address-book manager and writes the
 * exported blob. A file that exists but cannot be read leaves the list empty and sets unreadable_,
 * so the first save moves it aside instead of overwriting it.
 */
#include "records/address_book.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/logger.h"
#include "foundation/text.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "records/address_book_manager.h"

namespace velmor {
namespace {

using addressbook::AddressBookEntry;

// Removes all whitespace, so "AB 12 34" and "AB1234" compare equal.
std::string CleanId(const std::string& id) {
    std::string clean;
    for (const char c : id) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            clean.push_back(c);
        }
    }
    return clean;
}

// An exact match is tried first, then a whitespace-insensitive one. An id made only of whitespace
// cleans to empty and never matches that way.
bool Matches(const AddressBook::Entry& entry, const std::string& id) {
    if (entry.deviceId == id) {
        return true;
    }
    const std::string clean = CleanId(id);
    return !clean.empty() && clean == CleanId(entry.deviceId);
}

// Favourites first, then the most recent connection, then aliases by unsigned bytes.
bool ComesBefore(const AddressBook::Entry& a, const AddressBook::Entry& b) {
    // A favourite sorts ahead of a non-favourite.
    if (a.favorite != b.favorite) {
        return a.favorite;
    }
    if (a.lastConnected != b.lastConnected) {
        // A larger seconds stamp, meaning a more recent connection, sorts first.
        return a.lastConnected > b.lastConnected;
    }
    // Bytes are compared as unsigned, so non-ASCII bytes of 0x80 and above sort after ASCII
    // whatever the signedness of char.
    return std::lexicographical_compare(
        a.alias.begin(), a.alias.end(), b.alias.begin(), b.alias.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
}

void Sort(std::vector<AddressBook::Entry>& entries) {
    std::sort(entries.begin(), entries.end(), ComesBefore);
}

// An empty stored alias is replaced by the device id, so a loaded entry shows its id rather than a
// blank.
AddressBook::Entry FromRecord(AddressBookEntry record) {
    AddressBook::Entry entry{
        std::move(record.deviceId),  std::move(record.alias),     std::move(record.note),
        std::move(record.reserved1), std::move(record.reserved2), std::move(record.reserved3),
        std::move(record.reserved4), std::move(record.tags),      record.favorite,
        record.lastConnected};
    if (entry.alias.empty()) {
        entry.alias = entry.deviceId;
    }
    return entry;
}

// Positional initialization: each value lands in the AddressBookEntry member at the same position.
// This list must follow that struct's member order, which is not Entry's (note comes after the
// reserved fields here).
AddressBookEntry ToRecord(const AddressBook::Entry& entry) {
    return AddressBookEntry{entry.deviceId,
                            entry.alias,
                            entry.reserved1,
                            entry.reserved2,
                            entry.reserved3,
                            entry.reserved4,
                            entry.note,
                            entry.tags,
                            entry.favorite,
                            entry.lastConnected,
                            1};
}

addressbook::AddressBookConfig ConfigFor(const std::filesystem::path& file) {
    return addressbook::AddressBookConfig{file.string(), false};
}

bool FitsTheFile(const std::string& text) {
    return text.size() <= addressbook::kMaxAddressBookTextBytes;
}

// Ids and aliases come from the user or the file: no control character reaches the log.
std::string ForLog(const std::string& text) {
    return StripControlCharacters(text);
}

}  // namespace

std::filesystem::path AddressBook::DataFolderFile() {
    return platform::AppDataFile("devices.dat");
}

AddressBook::AddressBook(std::filesystem::path file, ActivityJournal* activity)
    : file_(std::move(file)),
      stampFailures_(activity, "The saved devices",
                     "when each was last connected, from now on, is gone after a restart") {}

void AddressBook::Load() {
    std::lock_guard lock(mutex_);
    LoadLocked();
}

void AddressBook::LoadLocked() {
    // `loaded_` is set before reading, so a failed or empty read is never retried, and later calls
    // keep the list as it is.
    if (loaded_) {
        return;
    }
    loaded_ = true;
    const auto logger = common::Logger::GetCoreLogger();
    const std::string path = ForLog(file_.string());
    std::ifstream in(file_, std::ios::binary);
    // errno is captured right after opening, before logging calls can change it.
    const int openError = errno;
    if (!in) {
        // A missing file or an empty path is a normal first run. It is not marked unreadable, so a
        // later save simply creates the file.
        if (openError == ENOENT || file_.empty()) {
            logger->info("[DEVICES] No saved devices yet ({}).", path);
            return;
        }
        unreadable_ = true;
        logger->warn(
            "[DEVICES] Could not read {} ({}) - starting with an empty list. The file is left "
            "alone so nothing is lost.",
            path, std::strerror(openError));
        return;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // An empty file counts as no devices and is not marked unreadable.
    if (bytes.empty()) {
        return;
    }
    const auto manager = addressbook::CreateAddressBookManager();
    (void)manager->Initialize(ConfigFor(file_));
    const auto imported = manager->ImportEncryptedDatabase(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!imported) {
        unreadable_ = true;
        logger->warn(
            "[DEVICES] Could not read {} ({}) - starting with an empty list. The file is left "
            "alone so nothing is lost.",
            path, imported.error().ToString());
        return;
    }
    // Records are converted through FromRecord, which fills empty aliases, then sorted once.
    for (const AddressBookEntry& record : manager->GetAllEntries()) {
        entries_.push_back(FromRecord(record));
    }
    Sort(entries_);
    logger->info("[DEVICES] Loaded {} saved device(s).", entries_.size());
}

bool AddressBook::SetUnreadableFileAsideLocked() {
    // Candidate names are file.bad, then file.bad.1 up to file.bad.98, which makes 99 attempts
    // before giving up.
    const std::string aside = file_.string() + ".bad";
    // Never over an earlier set-aside file: that one was unreadable data too.
    std::string target = aside;
    for (int suffix = 1; suffix <= 99; ++suffix) {
        // With RENAME_NOREPLACE, renameat2 fails with EEXIST rather than replacing an existing
        // target.
        if (renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            common::Logger::GetCoreLogger()->warn(
                "[DEVICES] Moved the unreadable {} aside to {} before saving.",
                ForLog(file_.string()), ForLog(target));
            return true;
        }
        if (errno == ENOENT) {
            return true;  // gone meanwhile: nothing left to keep
        }
        if (errno != EEXIST) {
            return false;
        }
        target = aside + "." + std::to_string(suffix);
    }
    return false;
}

bool AddressBook::SaveToDiskLocked() {
    // Saving is refused while the unreadable file cannot be moved, so it is never overwritten. The
    // flag is cleared only after a successful move.
    if (unreadable_) {
        if (!SetUnreadableFileAsideLocked()) {
            return false;
        }
        unreadable_ = false;
    }
    // A fresh manager receives every entry, so the written file always holds the whole in-memory
    // list.
    const auto manager = addressbook::CreateAddressBookManager();
    (void)manager->Initialize(ConfigFor(file_));
    for (const Entry& entry : entries_) {
        if (!manager->AddOrUpdateEntry(ToRecord(entry))) {
            return false;
        }
    }
    const auto blob = manager->ExportEncryptedDatabase();
    return blob &&
           platform::WriteFileAtomically(
               file_, std::string_view(reinterpret_cast<const char*>(blob->data()), blob->size()));
}

std::vector<AddressBook::Entry> AddressBook::Snapshot() {
    std::lock_guard lock(mutex_);
    LoadLocked();
    return entries_;
}

bool AddressBook::Save(const std::string& deviceId, const std::string& alias,
                       const std::string& note) {
    // An empty id is refused before locking or loading.
    if (deviceId.empty()) {
        return false;
    }
    std::lock_guard lock(mutex_);
    LoadLocked();
    const auto logger = common::Logger::GetCoreLogger();
    const std::string& storedAlias = alias.empty() ? deviceId : alias;
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& entry) { return Matches(entry, deviceId); });
    // Each text field must fit kMaxAddressBookTextBytes. A new device is accepted only below
    // kMaxAddressBookRecords, while updating an existing one is allowed at the limit.
    const bool fits =
        FitsTheFile(deviceId) && FitsTheFile(storedAlias) && FitsTheFile(note) &&
        (found != entries_.end() || entries_.size() < addressbook::kMaxAddressBookRecords);
    if (!fits) {
        // Kept out of memory too: it would make every later write of the list fail.
        logger->error("[DEVICES] Could not write the saved-devices file.");
        return false;
    }
    if (found == entries_.end()) {
        // Fields other than id, alias and note take their defaults.
        entries_.push_back(Entry{deviceId, storedAlias, note});
    } else {
        // The id is rewritten in the caller's spelling, so "AB 12" can replace a stored "AB12".
        found->deviceId = deviceId;
        found->alias = storedAlias;
        found->note = note;
    }
    Sort(entries_);
    // If writing fails, the change stays in entries_ even though the file was not updated.
    if (!SaveToDiskLocked()) {
        logger->error("[DEVICES] Could not write the saved-devices file.");
        return false;
    }
    logger->info("[DEVICES] Saved '{}' as \"{}\".", ForLog(deviceId), ForLog(storedAlias));
    return true;
}

bool AddressBook::Remove(const std::string& deviceId) {
    std::lock_guard lock(mutex_);
    LoadLocked();
    // Every matching entry is removed, which can be more than one when ids differ only in
    // whitespace.
    const auto removed =
        std::erase_if(entries_, [&](const Entry& e) { return Matches(e, deviceId); });
    // When nothing was removed, false is returned without writing the file.
    if (removed == 0 || !SaveToDiskLocked()) {
        return false;
    }
    common::Logger::GetCoreLogger()->info("[DEVICES] Removed '{}'.", ForLog(deviceId));
    return true;
}

void AddressBook::TouchConnected(const std::string& deviceId) {
    std::lock_guard lock(mutex_);
    LoadLocked();
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& entry) { return Matches(entry, deviceId); });
    if (found == entries_.end()) {
        return;
    }
    // system_clock counts from the Unix epoch, so the stamp is whole seconds since 1970.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    found->lastConnected =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    Sort(entries_);
    // errno is cleared first, so the value handed to stampFailures_ comes only from this save
    // attempt.
    errno = 0;
    const bool written = SaveToDiskLocked();
    stampFailures_.After(written, file_, errno);
}

std::string AddressBook::AliasFor(const std::string& deviceId) {
    std::lock_guard lock(mutex_);
    LoadLocked();
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& entry) { return Matches(entry, deviceId); });
    // Save and FromRecord substitute the id for an empty alias, so an empty result normally means
    // no matching device.
    return found == entries_.end() ? std::string() : found->alias;
}

}  // namespace velmor
