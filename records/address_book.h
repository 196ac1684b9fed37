#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/failed_write_notice.h"

namespace velmor {

// The user's saved devices, kept in memory in list order and in devices.dat in the data
// folder (address_book_blob.h). The file is read before the first operation that needs
// the list, so a change never replaces a stored list that was not read; every change
// rewrites it whole. A file that exists but cannot be read is never overwritten: the
// first write after such a load moves it aside to devices.dat.bad. Any thread may call
// any operation; one mutex serialises them, the file write included.
class AddressBook {
  public:
    struct Entry {
        std::string deviceId{};  // as given, blanks included
        std::string alias{};     // never empty once stored: an empty alias becomes deviceId
        std::string note{};
        std::string reserved1{};  // reserved texts, tags and favorite come from the file
        std::string reserved2{};  // and go back to it unchanged
        std::string reserved3{};
        std::string reserved4{};
        std::vector<std::string> tags{};
        bool favorite = false;
        uint64_t lastConnected = 0;  // Unix seconds of the last connection from the list
    };

    // Where the application keeps it: $XDG_DATA_HOME/Velmor/devices.dat.
    static std::filesystem::path DataFolderFile();

    // An empty path keeps the book in memory only (every write then fails). A stamp of a
    // connection that cannot be written, which nobody asked for, is said in `activity`,
    // once until one is written again; Save and Remove return theirs to the caller.
    explicit AddressBook(std::filesystem::path file, ActivityJournal* activity = nullptr);

    // Reads the file, once per object, successful or not; later calls return at once.
    void Load();
    // A copy of the list: favourites first, then the most recently connected, then
    // aliases in byte order.
    std::vector<Entry> Snapshot();
    // Adds the device, or updates the first entry that matches it (its spelling, alias
    // and note change; everything else stays), and writes the file. False for an empty
    // id, for a text longer than the file can hold (nothing changes then), and when the
    // write fails (the change stays in memory).
    bool Save(const std::string& deviceId, const std::string& alias, const std::string& note);
    // Removes every matching entry and writes the file. False when none matched (nothing
    // is written) or the write failed (they stay removed in memory).
    bool Remove(const std::string& deviceId);
    // Stamps the first matching entry with the current time and writes the file; does
    // nothing when no entry matches. The stamp stays in memory when the write fails.
    void TouchConnected(const std::string& deviceId);
    // The alias of the first matching entry, or "".
    std::string AliasFor(const std::string& deviceId);

  private:
    void LoadLocked();
    bool SaveToDiskLocked();
    bool SetUnreadableFileAsideLocked();

    std::mutex mutex_;
    const std::filesystem::path file_;
    bool loaded_ = false;
    // The file existed but could not be read: it must be moved aside before a write.
    bool unreadable_ = false;
    std::vector<Entry> entries_;
    FailedWriteNotice stampFailures_;
};

}  // namespace velmor
