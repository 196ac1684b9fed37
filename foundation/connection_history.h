#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/failed_write_notice.h"

namespace velmor {

// The last 100 outgoing connection attempts, newest moment first, kept in memory and in
// "connection_history.txt" (one tab-separated line per attempt). The file is read
// before the first operation that needs the list, so a change can never replace a
// stored history that was not read yet; every change rewrites it whole. Any thread may
// call any operation; one mutex serialises them, the file write included.
class ConnectionHistory {
  public:
    // Values outside 0 to 2 count as Failed everywhere.
    enum class Outcome : int32_t { Lan = 0, P2p = 1, Relay = 2, Failed = 3 };
    // How a session ended when the user here did not end it.
    enum class Ending : uint8_t {
        Normal = 0,  // closed here, still running, or never connected
        Lost = 1,    // the connection broke or the host fell silent
        Ended = 2,   // the host ended it
    };

    // What a session was for: the remote control of the target, or the meeting whose
    // code the target is. A meeting's row leads back into the meeting, never to a remote
    // control of its host.
    enum class Purpose : uint8_t { RemoteControl = 0, Meeting = 1 };

    // Names one row while this object lives (it is not stored); 0 names none.
    using RowKey = uint64_t;

    struct Entry {
        int64_t when = 0;     // the moment, in seconds since the epoch; 0 when unreadable
        std::wstring target;  // a device ID or an address, as dialled
        Outcome outcome = Outcome::Failed;
        uint32_t seconds = 0;  // session length; 0 when unknown or never connected
        Ending ending = Ending::Normal;
        RowKey key = 0;
        // The when field as the file had it, when it names no moment: written back as
        // it was, so a line this version cannot read loses nothing.
        std::string unreadWhen{};
        Purpose purpose = Purpose::RemoteControl;
    };

    static constexpr size_t kMaxEntries = 100;

    // Where the application keeps it: $XDG_DATA_HOME/Velmor/connection_history.txt.
    static std::filesystem::path DataFolderFile();

    // An empty path keeps the history in memory only (every save then warns). A save
    // that fails is said in `activity`, once until one succeeds again (none: logged only).
    explicit ConnectionHistory(std::filesystem::path file, ActivityJournal* activity = nullptr);

    // Reads the file, once per object; later calls return at once.
    void Load();
    // Records an attempt now. The newest entry is updated in place when it is a failed
    // attempt to this target (a retry supersedes it); otherwise a new entry goes first
    // and the oldest beyond 100 is dropped, so every session keeps a row of its own.
    // Empty targets, and targets with control characters that the line format cannot
    // hold, are ignored (the key returned is then 0). Returns the key of the row the
    // attempt is on; a retry takes the purpose of the new attempt.
    RowKey Record(std::wstring_view target, Outcome outcome,
                  Purpose purpose = Purpose::RemoteControl);
    // Sets the duration and how it ended of the row `row`, the one its session's
    // acceptance recorded: sessions to one device that overlap each keep their own
    // length. A row that has either already is never overwritten; ignored for 0 seconds
    // of a normal ending, key 0, or a row that is gone (cut beyond 100, or cleared).
    void RecordDuration(RowKey row, uint32_t seconds, Ending ending = Ending::Normal);
    std::vector<Entry> Snapshot();
    // The target at `index`, or "" when out of range.
    std::wstring TargetAt(size_t index);
    // Removes every entry, leaving an empty file.
    void Clear();

    // `when` as the time zone in force now tells it, "YYYY-MM-DD HH:MM"; "" for 0.
    static std::wstring LocalTimeText(int64_t when);
    static std::wstring OutcomeLabel(Outcome outcome);
    // "" for a normal ending.
    static std::wstring EndingLabel(Ending ending);
    // "" for a remote control.
    static std::wstring PurposeLabel(Purpose purpose);
    // 0x00BBGGRR
    static uint32_t OutcomeColor(Outcome outcome);

  private:
    void LoadLocked();
    void SaveLocked();

    std::mutex mutex_;
    const std::filesystem::path file_;
    bool loaded_ = false;
    std::vector<Entry> entries_;
    RowKey lastKey_ = 0;
    FailedWriteNotice saveFailures_;
};

}  // namespace velmor
