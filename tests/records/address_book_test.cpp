/*
 * Exercises AddressBook, which keeps saved devices both in memory and in a blob file inside a
 * fresh temporary folder. The fixture writes files through EncodeAddressBookBlob and reads them
 * back through DecodeAddressBookBlob, so each test can check the in-memory Snapshot and what
 * actually reached disk. The tests cover id matching that drops ASCII white space, list order,
 * file mode, setting aside an unreadable file, refused texts, failed writes, a full disk and
 * concurrent saves. Several tests create the book before the file exists or before any Load,
 * because the order of construction, Load and the first write decides what is kept.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_queue.h"
#include "records/address_book.h"
#include "records/address_book_blob.h"
#include "tests/records/blob_bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_activity.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_requirements.h"
#include "tests/support/tmpfs_mount.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using addressbook::AddressBookEntry;
using test::ReadFile;

// Whole seconds since the system clock's epoch, the unit lastConnected is compared in; a stamp
// taken between two calls must lie within their range.
uint64_t NowSeconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// Keeps Snapshot's order, so tests can assert list order as well as content.
std::vector<std::string> Aliases(AddressBook& book) {
    std::vector<std::string> aliases;
    for (const auto& entry : book.Snapshot()) {
        aliases.push_back(entry.alias);
    }
    return aliases;
}

// Each test gets a new TempDir, and the book file sits in a Velmor subfolder of it. That folder is
// created only by WriteBytes or by the book itself, so a test that never writes sees no file at
// all.
class AddressBookTest : public ::testing::Test {
  protected:
    fs::path File() const { return dir_ / "Velmor/devices.dat"; }

    // Replaces the book file with raw bytes, creating its folder first; used both for valid blobs
    // and for contents that must fail to decode.
    void WriteBytes(const std::string& bytes) const {
        fs::create_directories(File().parent_path());
        std::ofstream(File(), std::ios::binary) << bytes;
    }
    // ASSERT_TRUE in this void helper returns from the helper only; the calling test goes on with
    // the fatal failure already recorded.
    void WriteRecords(const std::vector<AddressBookEntry>& records) const {
        const auto blob = addressbook::EncodeAddressBookBlob(records);
        ASSERT_TRUE(blob);
        WriteBytes(std::string(blob->begin(), blob->end()));
    }
    // Decodes the file as it is on disk right now. On a decode error it records a non-fatal
    // failure with the error text and returns an empty list, so later size or index checks fail
    // instead of reading garbage.
    std::vector<AddressBookEntry> StoredRecords() const {
        const std::string bytes = ReadFile(File());
        const auto records = addressbook::DecodeAddressBookBlob(
            std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        EXPECT_TRUE(records) << records.error().ToString();
        return records ? *records : std::vector<AddressBookEntry>{};
    }
    // Sorted names of everything beside the book file, used to show that no temporary or extra
    // files remain after writes.
    std::vector<std::string> FilesInFolder() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(File().parent_path())) {
            names.push_back(item.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempDir dir_;
};

TEST_F(AddressBookTest, MatchesIdsWithAndWithoutBlanks) {
    AddressBook book(File());
    ASSERT_TRUE(book.Save("123 456 789", "", ""));
    ASSERT_TRUE(book.Save("   ", "blanks", ""));
    ASSERT_TRUE(book.Save("１２３", "wide digits", ""));

    struct Case {
        const char* asked;
        const char* alias;
    };
    // Each case pairs a lookup id with the alias expected, where "" means no match. "12345678"
    // shows that a shorter run of the same digits does not match. "123" against the wide digits
    // shows that non-ASCII characters are compared as bytes and are never folded into ASCII
    // digits.
    const Case cases[] = {
        {"123 456 789", "123 456 789"},  // an empty alias fell back to the id as typed
        {"123456789", "123 456 789"},
        {"\t123\n456\v789\f\r ", "123 456 789"},
        {"12345678", ""},
        {"   ", "blanks"},  // all white space matches only exactly
        {" ", ""},
        {"", ""},
        {"１２３", "wide digits"},  // non-ASCII bytes are never dropped
        {"123", ""},
    };
    for (const Case& c : cases) {
        // The quoted id in the message tells apart cases that differ only in white space.
        EXPECT_EQ(book.AliasFor(c.asked), c.alias) << '"' << c.asked << '"';
    }
}

// The stored record carries reserved texts, tags, a favourite flag and a time, none of which
// Save's arguments can set.
TEST_F(AddressBookTest, SavingAnotherSpellingUpdatesTheEntryAndKeepsWhatTheFileCarried) {
    AddressBookEntry stored{.deviceId = "123 456 789",
                            .alias = "Office",
                            .reserved1 = "r1",
                            .reserved4 = "r4",
                            .note = "old note",
                            .tags = {"a", "b"},
                            .favorite = true,
                            .lastConnected = 1234};
    WriteRecords({stored, AddressBookEntry{.deviceId = "555", .alias = "Other"}});

    AddressBook book(File());
    // "123456789" matches the stored "123 456 789" once blanks are dropped, so Save updates that
    // entry instead of adding a third, and the id takes the new spelling.
    ASSERT_TRUE(book.Save("123456789", "Desk", "new note"));

    const auto entries = book.Snapshot();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].deviceId, "123456789");
    EXPECT_EQ(entries[0].alias, "Desk");
    EXPECT_EQ(entries[0].note, "new note");
    stored.deviceId = "123456789";
    stored.alias = "Desk";
    stored.note = "new note";
    EXPECT_EQ(StoredRecords()[0], stored);  // reserved texts, tags, flag and time carried

    // An empty alias falls back to the id as last saved, "123456789", and the spaced spelling
    // still finds the entry.
    ASSERT_TRUE(book.Save("123456789", "", ""));
    EXPECT_EQ(book.AliasFor("123 456 789"), "123456789");
}

// Expected order: favourites first, then larger lastConnected first (the maximum value ahead of a
// current stamp), then unstamped entries by alias bytes. This puts "B" (0x42) before "a" (0x61),
// "Ab" before "Abc" as its prefix, and the 0xC3 lead byte last.
TEST_F(AddressBookTest, ListOrderIsFavouriteThenRecencyThenAliasBytes) {
    WriteRecords({
        {.deviceId = "1", .alias = "a"},
        {.deviceId = "2", .alias = "B"},
        {.deviceId = "3", .alias = "Abc"},
        {.deviceId = "4", .alias = "Ab"},
        {.deviceId = "5", .alias = "\xC3\xA9t\xC3\xA9"},  // bytes above 0x7F sort last
        {.deviceId = "6", .alias = "recent", .lastConnected = NowSeconds()},
        {.deviceId = "7", .alias = "older", .lastConnected = 1000},
        {.deviceId = "8", .alias = "zz favourite", .favorite = true},
        {.deviceId = "9", .alias = "far future", .lastConnected = 0xFFFFFFFFFFFFFFFFull},
    });
    AddressBook book(File());
    EXPECT_EQ(Aliases(book),
              (std::vector<std::string>{"zz favourite", "far future", "recent", "older", "Ab",
                                        "Abc", "B", "a", "\xC3\xA9t\xC3\xA9"}));
}

TEST_F(AddressBookTest, PersistsAcrossObjectsInAPrivateFileWithNothingLeftOver) {
    {
        // The inner scope destroys the first book before reopening, so the second object can only
        // see what reached the file.
        AddressBook book(File());
        ASSERT_TRUE(book.Save("111", "One", ""));
        ASSERT_TRUE(book.Save("222", "Two", "n"));
    }
    AddressBook reopened(File());
    EXPECT_EQ(Aliases(reopened), (std::vector<std::string>{"One", "Two"}));

    struct stat info {};
    ASSERT_EQ(stat(File().c_str(), &info), 0);
    // Owner read and write only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Only devices.dat is left, with no temporary file from either write.
    EXPECT_EQ(FilesInFolder(), (std::vector<std::string>{"devices.dat"}));
    for (const AddressBookEntry& record : StoredRecords()) {
        EXPECT_EQ(record.mergeVersion, 1u);
    }
}

// With no file yet, an empty id is refused, and Remove or TouchConnected of an unknown id must not
// create the file.
TEST_F(AddressBookTest, ChangesThatMatchNothingWriteNothing) {
    AddressBook book(File());
    EXPECT_FALSE(book.Save("", "alias", "note"));
    EXPECT_FALSE(book.Remove("123"));
    book.TouchConnected("123");
    EXPECT_FALSE(fs::exists(File()));
    EXPECT_TRUE(book.Snapshot().empty());

    ASSERT_TRUE(book.Save("123", "x", ""));
    // Content and modification time are both captured, so a rewrite with identical bytes would
    // still be caught.
    const std::string before = ReadFile(File());
    const auto modified = fs::last_write_time(File());
    EXPECT_FALSE(book.Remove("999"));
    book.TouchConnected("999");
    EXPECT_EQ(ReadFile(File()), before);
    EXPECT_EQ(fs::last_write_time(File()), modified);
}

TEST_F(AddressBookTest, RemoveTakesEverySpellingOfTheId) {
    // Two spellings of one id are stored; a single Remove must take both and leave only "555".
    WriteRecords({{.deviceId = "123 456 789", .alias = "spaced"},
                  {.deviceId = "555", .alias = "keep"},
                  {.deviceId = "123456789", .alias = "plain"}});
    AddressBook book(File());
    EXPECT_TRUE(book.Remove("123456789"));
    EXPECT_EQ(Aliases(book), (std::vector<std::string>{"keep"}));
    ASSERT_EQ(StoredRecords().size(), 1u);
    EXPECT_EQ(StoredRecords()[0].deviceId, "555");
}

// Both entries start unstamped, and "A first by alias" would sort first by alias. Touching "22",
// which matches "2 2", must stamp it and move it ahead by recency.
TEST_F(AddressBookTest, TouchConnectedStampsNowAndMovesTheEntryUp) {
    AddressBook book(File());
    ASSERT_TRUE(book.Save("1", "A first by alias", ""));
    ASSERT_TRUE(book.Save("2 2", "B second by alias", ""));
    const uint64_t before = NowSeconds();
    book.TouchConnected("22");
    const uint64_t after = NowSeconds();

    const auto entries = book.Snapshot();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].deviceId, "2 2");
    EXPECT_GE(entries[0].lastConnected, before);
    EXPECT_LE(entries[0].lastConnected, after);
    // The stamp reached disk too, and the touched record is the first one stored.
    EXPECT_EQ(StoredRecords()[0].lastConnected, entries[0].lastConnected);
}

// The home's disk full as sessions join: each stamp stays in memory but not in the file,
// which a restart reads as it was; the activity says so once, not at every session.
TEST_F(AddressBookTest, AStampAFullDiskRefusesIsSaidOnceAndLeavesTheFileWhole) {
    // A 64 KiB tmpfs gives a disk that can be filled; the test is skipped when it cannot be
    // mounted.
    const test::TmpfsMount disk(64 * 1024);
    VELMOR_SKIP_UNLESS(disk.Mounted(), "a small tmpfs could not be mounted (mounting needs root)");
    test::RecordingActivity activity;
    const fs::path file = disk.Path() / "devices.dat";
    AddressBook book(file, &activity.journal);
    ASSERT_TRUE(book.Save("123 456 789", "Office", ""));
    ASSERT_TRUE(book.Save("10.0.0.9", "Lab", ""));
    // File contents after both saves, before the disk is filled.
    const std::string saved = ReadFile(file);
    disk.Fill();

    // Each stamp is refused by the full disk, yet both entries must still carry it in memory.
    book.TouchConnected("123456789");
    book.TouchConnected("10.0.0.9");
    for (const auto& entry : book.Snapshot()) {
        EXPECT_GT(entry.lastConnected, 0u) << entry.alias;
    }
    // The failed writes left the earlier file whole, neither truncated nor partly overwritten.
    EXPECT_EQ(ReadFile(file), saved);
    AddressBook restarted(file);
    for (const auto& entry : restarted.Snapshot()) {
        EXPECT_EQ(entry.lastConnected, 0u) << entry.alias;
    }
    // The activity line is delivered through the main queue, so it is pumped before the check; two
    // failed stamps must give exactly one line.
    platform::PumpMainQueue();
    EXPECT_EQ(activity.lines, std::vector<std::string>{
                                  "[!] The saved devices could not be saved to '" + file.string() +
                                  "' (No space left on device): when each was last "
                                  "connected, from now on, is gone after a restart."});
}

// Load reads the file only the first time; after the file changes on disk, a second Load keeps the
// contents from the first read.
TEST_F(AddressBookTest, LoadsOncePerObject) {
    WriteRecords({{.deviceId = "1", .alias = ""}});
    AddressBook book(File());
    book.Load();
    EXPECT_EQ(Aliases(book), (std::vector<std::string>{"1"}));  // empty alias shows the id

    WriteRecords({{.deviceId = "2", .alias = "changed on disk"}});
    book.Load();
    EXPECT_EQ(Aliases(book), (std::vector<std::string>{"1"}));
}

TEST_F(AddressBookTest, AChangeBeforeLoadStillKeepsTheStoredDevices) {
    // A Save before any explicit Load must still read the stored entry first, so the write keeps
    // it alongside the new one.
    WriteRecords({{.deviceId = "1", .alias = "stored"}});
    AddressBook book(File());
    ASSERT_TRUE(book.Save("2", "new", ""));
    EXPECT_EQ(StoredRecords().size(), 2u);
}

// An empty file yields an empty list and no [DEVICES] line, whereas a missing file logs that there
// are no saved devices yet.
TEST_F(AddressBookTest, AnEmptyFileIsAnEmptyListAndLogsNothing) {
    test::LogCapture log;
    WriteBytes("");
    AddressBook book(File());
    book.Load();
    EXPECT_TRUE(book.Snapshot().empty());
    EXPECT_EQ(log.CountAfterFlush("[DEVICES]"), 0);

    AddressBook missing(dir_ / "elsewhere/devices.dat");
    missing.Load();
    EXPECT_TRUE(log.WaitFor("[DEVICES] No saved devices yet (" +
                            (dir_ / "elsewhere/devices.dat").string() + ")."));
}

TEST_F(AddressBookTest, AnUnreadableFileIsSetAsideBeforeTheFirstWrite) {
    test::LogCapture log;
    const std::string original = "VLMX not a devices file";
    WriteBytes(original);

    AddressBook book(File());
    book.Load();
    EXPECT_TRUE(book.Snapshot().empty());
    // The decode error is logged and the book starts empty, but the file itself is not touched by
    // loading or by lookups.
    EXPECT_TRUE(log.WaitFor("[DEVICES] Could not read " + File().string() +
                            " ([Error code: 100] Invalid encrypted address book format) - starting "
                            "with an empty list."));
    EXPECT_EQ(ReadFile(File()), original);  // loading changes nothing on disk
    EXPECT_EQ(book.AliasFor("1"), "");
    EXPECT_EQ(ReadFile(File()), original);

    // The first write copies the unreadable contents to ".bad" before writing the new file, and
    // logs the move once.
    ASSERT_TRUE(book.Save("1", "fresh", ""));
    EXPECT_EQ(ReadFile(File().string() + ".bad"), original);
    ASSERT_EQ(StoredRecords().size(), 1u);
    EXPECT_EQ(log.CountAfterFlush("aside to " + File().string() + ".bad"), 1);

    // A second write neither recreates nor overwrites ".bad".
    ASSERT_TRUE(book.Save("2", "later", ""));  // set aside once only
    EXPECT_EQ(ReadFile(File().string() + ".bad"), original);
    EXPECT_EQ(FilesInFolder(), (std::vector<std::string>{"devices.dat", "devices.dat.bad"}));
}

// Each book object sets its own unreadable file aside; when ".bad" already exists the next goes to
// ".bad.1", so the first is never replaced.
TEST_F(AddressBookTest, AnEarlierSetAsideFileIsNeverReplaced) {
    WriteBytes("first bad file");
    {
        AddressBook book(File());
        ASSERT_TRUE(book.Save("0", "x", ""));  // the first write after a failed load
    }
    WriteBytes("VLMA\x03 second bad file");
    {
        AddressBook book(File());
        ASSERT_TRUE(book.Save("1", "x", ""));
    }
    EXPECT_EQ(ReadFile(File().string() + ".bad"), "first bad file");
    EXPECT_EQ(ReadFile(File().string() + ".bad.1"), "VLMA\x03 second bad file");
}

TEST_F(AddressBookTest, TextTooLongForTheFileIsRefusedAndLeavesLaterSavesWorking) {
    AddressBook book(File());
    // One byte over kMaxAddressBookTextBytes, in the alias, the id or the note, is refused without
    // changing memory; exactly the limit is accepted, and a reopened book must show both later
    // saves.
    const std::string tooLong(addressbook::kMaxAddressBookTextBytes + 1, 'x');
    EXPECT_FALSE(book.Save("1", tooLong, ""));
    EXPECT_FALSE(book.Save(tooLong, "", ""));
    EXPECT_FALSE(book.Save("1", "alias", tooLong));
    EXPECT_TRUE(book.Snapshot().empty());

    const std::string longest(addressbook::kMaxAddressBookTextBytes, 'y');
    EXPECT_TRUE(book.Save("2", longest, ""));
    EXPECT_TRUE(book.Save("3", "short", ""));
    EXPECT_EQ(AddressBook(File()).Snapshot().size(), 2u);
}

TEST_F(AddressBookTest, AFailedWriteKeepsTheChangeInMemory) {
    test::LogCapture log;
    AddressBook book(File());
    ASSERT_TRUE(book.Save("1", "one", ""));
    // A folder where the file belongs cannot be replaced by a file, not even by root.
    fs::remove(File());
    fs::create_directory(File());

    // Save returns false because the file cannot be replaced, but the new entry stays in memory.
    // Remove also reports false while still dropping the entry in memory.
    EXPECT_FALSE(book.Save("2", "two", ""));
    EXPECT_TRUE(log.WaitFor("[DEVICES] Could not write the saved-devices file."));
    EXPECT_EQ(Aliases(book), (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(book.Remove("1"));
    EXPECT_EQ(Aliases(book), (std::vector<std::string>{"two"}));
    EXPECT_TRUE(fs::is_directory(File()));
}

TEST_F(AddressBookTest, ConcurrentSavesAllReachTheFile) {
    AddressBook book(File());
    std::vector<std::thread> threads;
    // Four threads each save ten distinct ids, t*100+i (0 to 9, 100 to 109, 200 to 209, 300 to
    // 309), so all 40 records must be on disk after the joins; a lost update would show as fewer.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&book, t] {
            for (int i = 0; i < 10; ++i) {
                book.Save(std::to_string(t * 100 + i), "", "");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(StoredRecords().size(), 40u);
}

TEST(AddressBookDataFolderTest, TheApplicationsBookLivesInTheDataFolder) {
    test::TempHome home;
    // TempHome redirects the home folder, so DataFolderFile must resolve to devices.dat in its
    // AppData folder.
    EXPECT_EQ(AddressBook::DataFolderFile(), home.AppData() / "devices.dat");
}

}  // namespace
}  // namespace velmor
