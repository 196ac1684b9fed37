#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/connection_history.h"
#include "foundation/connection_history_file.h"
#include "platform/main_queue.h"
#include "tests/support/log_file_capture.h"
#include "tests/support/recording_activity.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_requirements.h"
#include "tests/support/tmpfs_mount.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using Outcome = ConnectionHistory::Outcome;
using Entry = ConnectionHistory::Entry;
using Ending = ConnectionHistory::Ending;
using test::CountOf;
using test::LogFileCapture;
using test::ReadFile;
using test::TempDir;

std::vector<std::wstring> Targets(ConnectionHistory& history) {
    std::vector<std::wstring> targets;
    for (const auto& entry : history.Snapshot()) {
        targets.push_back(entry.target);
    }
    return targets;
}

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

std::string FileOf(ConnectionHistory& history) {
    std::string contents;
    for (const auto& entry : history.Snapshot()) {
        contents += FormatConnectionHistoryLine(entry) + "\n";
    }
    return contents;
}

// The time zone in force while it lives, as TZ names it; the one before comes back after.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* before = std::getenv("TZ")) {
            before_ = before;
        }
        Set(zone);
    }
    ~ScopedTimeZone() { before_ ? Set(before_->c_str()) : Set(nullptr); }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    static void Set(const char* zone) {
        zone ? setenv("TZ", zone, 1) : unsetenv("TZ");
        tzset();
    }

  private:
    std::optional<std::string> before_;
};

// 2026-12-15 03:57 UTC, and the minutes after it.
constexpr int64_t kMoment = 1797307020;

class ConnectionHistoryTest : public ::testing::Test {
  protected:
    fs::path File() const { return dir_ / "Velmor/connection_history.txt"; }
    void WriteFile(const std::string& contents) const {
        fs::create_directories(File().parent_path());
        std::ofstream(File(), std::ios::binary) << contents;
    }
    TempDir dir_;
};

TEST_F(ConnectionHistoryTest, RetryReplacesAFailedAttemptOfTheSameTarget) {
    ConnectionHistory history(File());
    history.Record(L"123456782", Outcome::Failed);
    history.Record(L"123456782", Outcome::Failed);
    history.Record(L"123456782", Outcome::Lan);

    const auto entries = history.Snapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].outcome, Outcome::Lan);
    const std::string shown = Narrow(ConnectionHistory::LocalTimeText(entries[0].when));
    EXPECT_TRUE(std::regex_match(shown, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})"))) << shown;
    const std::string stored = ReadFile(File());
    EXPECT_TRUE(std::regex_match(stored, std::regex(shown + R"( [+-]\d{4}\t123456782\t0\t0\n)")))
        << stored;
}

// Back to back, a five-minute session and a short one to the same device: both rows
// stay, each with its own length, and a late duration overwrites neither.
TEST_F(ConnectionHistoryTest, EverySessionToTheSameTargetKeepsItsRow) {
    ConnectionHistory history(File());
    const auto first = history.Record(L"123456782", Outcome::Lan);
    history.RecordDuration(first, 300);
    const auto second = history.Record(L"123456782", Outcome::Relay);
    history.RecordDuration(second, 7);
    history.RecordDuration(second, 9);

    const auto entries = history.Snapshot();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].outcome, Outcome::Relay);
    EXPECT_EQ(entries[0].seconds, 7u);
    EXPECT_EQ(entries[1].outcome, Outcome::Lan);
    EXPECT_EQ(entries[1].seconds, 300u);
    EXPECT_EQ(ReadFile(File()), FileOf(history));

    ConnectionHistory reloaded(File());
    const auto stored = reloaded.Snapshot();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].seconds, 7u);
    EXPECT_EQ(stored[1].seconds, 300u);
}

TEST_F(ConnectionHistoryTest, KeepsTheNewest100DistinctAttempts) {
    ConnectionHistory history(File());
    history.Record(L"A", Outcome::Lan);
    history.Record(L"B", Outcome::P2p);
    history.Record(L"A", Outcome::Failed);
    EXPECT_EQ(Targets(history), (std::vector<std::wstring>{L"A", L"B", L"A"}));

    history.Clear();
    for (int i = 0; i < 101; ++i) {
        history.Record(L"10.0.0." + std::to_wstring(i), Outcome::Lan);
    }
    const auto targets = Targets(history);
    ASSERT_EQ(targets.size(), 100u);
    EXPECT_EQ(targets.front(), L"10.0.0.100");
    EXPECT_EQ(targets.back(), L"10.0.0.1");  // 10.0.0.0 dropped
    EXPECT_EQ(history.TargetAt(99), L"10.0.0.1");
    EXPECT_EQ(history.TargetAt(100), L"");

    ConnectionHistory reloaded(File());
    EXPECT_EQ(Targets(reloaded), targets);
}

// Two sessions to one device that overlap: the older ends first, and each length goes
// to its own session's row, not to the newest row of that device.
TEST_F(ConnectionHistoryTest, DurationGoesToTheRowOfItsOwnSession) {
    ConnectionHistory history(File());
    const auto olderA = history.Record(L"A", Outcome::Lan);
    const auto b = history.Record(L"B", Outcome::Lan);
    const auto newerA = history.Record(L"A", Outcome::Relay);
    const std::string before = ReadFile(File());

    history.RecordDuration(newerA, 0);
    history.RecordDuration(0, 5);
    history.RecordDuration(newerA + b + olderA, 5);  // no such row
    EXPECT_EQ(ReadFile(File()), before);             // nothing changed, nothing written

    history.RecordDuration(olderA, 267);
    auto entries = history.Snapshot();
    EXPECT_EQ(entries[0].seconds, 0u) << "the newer session still runs";
    EXPECT_EQ(entries[2].seconds, 267u);
    EXPECT_EQ(entries[2].ending, Ending::Normal);
    history.RecordDuration(newerA, 120);
    entries = history.Snapshot();
    EXPECT_EQ(entries[0].seconds, 120u);
    EXPECT_EQ(entries[2].seconds, 267u);
    EXPECT_EQ(ReadFile(File()), FileOf(history));

    // A session lost within its first second still says so, and only once.
    history.RecordDuration(b, 0, Ending::Lost);
    history.RecordDuration(b, 40, Ending::Ended);
    entries = history.Snapshot();
    EXPECT_EQ(entries[1].seconds, 0u);
    EXPECT_EQ(entries[1].ending, Ending::Lost);
    EXPECT_EQ(ConnectionHistory(File()).Snapshot()[1].ending, Ending::Lost);
}

TEST_F(ConnectionHistoryTest, LoadsTheFirst100LinesOfAFile) {
    std::string contents;
    for (int i = 0; i < 150; ++i) {
        contents += "2026-01-01 10:00\t" + std::to_string(100000000 + i) + "\t1\t" +
                    std::to_string(i) + "\n";
    }
    WriteFile(contents);
    LogFileCapture log;
    ConnectionHistory history(File());
    history.Load();
    history.Load();
    const auto entries = history.Snapshot();
    ASSERT_EQ(entries.size(), 100u);
    EXPECT_EQ(entries[0].target, L"100000000");
    EXPECT_EQ(ConnectionHistory::LocalTimeText(entries[0].when), L"2026-01-01 10:00");
    EXPECT_EQ(entries[99].target, L"100000099");
    EXPECT_EQ(entries[99].seconds, 99u);
    EXPECT_EQ(entries[99].outcome, Outcome::P2p);
    EXPECT_EQ(CountOf(log.Finish(), "[HISTORY] Loaded 100 previous connection(s)."), 1u);
}

// Each line keeps its moment with its zone, so History shows every time in the zone in
// force now and sorts by the moment, whatever zone each was recorded in; a line from
// before lines told their zone is local time, and a line whose time names none stays.
TEST_F(ConnectionHistoryTest, TimesAreMomentsShownInTheZoneInForceNowNewestFirst) {
    const ScopedTimeZone zone("UTC0");
    WriteFile(
        "2026-12-15 04:57 +0100\tParis\t0\t0\n"     // 03:57 UTC
        "2026-12-14 17:59 -1000\tHonolulu\t0\t0\n"  // 03:59 UTC, the newest
        "2026-12-15 03:58\tUnzoned\t0\t0\n"         // from an older file: local
        "2026-12-15 09:28 +0530\tDelhi\t0\t0\n"     // 03:58 UTC, as Unzoned
        "sometime\tUnreadable\t0\t0\n");
    ConnectionHistory history(File());
    const auto entries = history.Snapshot();
    ASSERT_EQ(entries.size(), 5u);
    const std::vector<std::pair<std::wstring, std::wstring>> inUtc = {
        {L"Honolulu", L"2026-12-15 03:59"},
        {L"Unzoned", L"2026-12-15 03:58"},
        {L"Delhi", L"2026-12-15 03:58"},
        {L"Paris", L"2026-12-15 03:57"},
        {L"Unreadable", L""},
    };
    for (size_t i = 0; i < inUtc.size(); ++i) {
        EXPECT_EQ(entries[i].target, inUtc[i].first) << i;
        EXPECT_EQ(ConnectionHistory::LocalTimeText(entries[i].when), inUtc[i].second) << i;
    }

    // The user moves to Honolulu: the same moments, told in the new zone.
    ScopedTimeZone::Set("HST10");
    EXPECT_EQ(ConnectionHistory::LocalTimeText(entries[0].when), L"2026-12-14 17:59");
    EXPECT_EQ(ConnectionHistory::LocalTimeText(entries[3].when), L"2026-12-14 17:57");
    history.Record(L"Here", Outcome::Lan);
    ConnectionHistory reloaded(File());
    auto stored = reloaded.Snapshot();
    std::erase_if(stored, [](const Entry& entry) { return entry.target == L"Here"; });
    ASSERT_EQ(stored.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(stored[i].target, entries[i].target) << i;
        EXPECT_EQ(stored[i].when, entries[i].when) << i;
    }
    EXPECT_NE(ReadFile(File()).find("2026-12-14 17:59 -1000\tHonolulu"), std::string::npos)
        << ReadFile(File());
}

// A line whose time this version cannot read is kept as it stands when the file is
// written again: neither its time text nor the rest of the line is lost.
TEST_F(ConnectionHistoryTest, ATimeThatCannotBeReadKeepsItsTextWhenWrittenBack) {
    const std::vector<std::string> unreadable = {
        "sometime\tA\t0\t5",
        "2026-13-45 25:61 +0100\tB\t2\t7\tlost",
        "\tC\t1\t0",
    };
    std::string contents;
    for (const auto& line : unreadable) {
        contents += line + "\n";
    }
    WriteFile(contents);
    ConnectionHistory history(File());
    history.Record(L"D", Outcome::Lan);
    const std::string stored = ReadFile(File());
    for (const auto& line : unreadable) {
        EXPECT_NE(stored.find(line + "\n"), std::string::npos) << line << " in\n" << stored;
    }
    EXPECT_EQ(ConnectionHistory(File()).Snapshot().size(), 4u);
}

TEST(ConnectionHistoryFileTest, ReadsGoodLinesAndDropsBadOnes) {
    const struct {
        const char* line;
        bool kept;
        Outcome outcome;
        uint32_t seconds;
    } cases[] = {
        {"when\ttarget\t0\t12", true, Outcome::Lan, 12},
        {"when\ttarget\t2", true, Outcome::Relay, 0},      // no seconds field
        {"when\ttarget\t7\t1", true, Outcome::Failed, 1},  // unknown outcome
        {"when\ttarget\t-1\t1", true, Outcome::Failed, 1},
        {"when\ttarget\t1\t-5", true, Outcome::P2p, 0},   // negative seconds
        {"when\ttarget\t 1\t+9", true, Outcome::P2p, 9},  // blanks and sign
        {"when\ttarget\t1x\t9s", true, Outcome::P2p, 9},  // trailing text ignored
        {"when\ttarget\t1\t4294967295", true, Outcome::P2p, 4294967295u},
        {"when\ttarget\t1\t4294967296", false, {}, 0},  // seconds out of range
        {"when\ttarget\t99999999999999999999\t1", false, {}, 0},
        {"when\ttarget\tLAN\t1", false, {}, 0},  // outcome not a number
        {"when\ttarget\t1\tlong", false, {}, 0},
        {"when\ttarget\t\t1", false, {}, 0},
        {"when\ttarget", false, {}, 0},  // one tab
        {"when target 1 1", false, {}, 0},
        {"", false, {}, 0},
    };
    for (const auto& c : cases) {
        const auto entry = ParseConnectionHistoryLine(c.line);
        ASSERT_EQ(entry.has_value(), c.kept) << c.line;
        if (entry) {
            EXPECT_EQ(entry->when, 0) << c.line;
            EXPECT_EQ(entry->target, L"target") << c.line;
            EXPECT_EQ(entry->outcome, c.outcome) << c.line;
            EXPECT_EQ(entry->seconds, c.seconds) << c.line;
        }
    }
}

// The four fields as a reader of the four-field form takes them, knowing nothing of a
// fifth: when and target up to their tabs, then the outcome's and the seconds' numbers
// as scanf reads them, which stops at the first character that is not part of one.
struct FourFields {
    std::string when, target;
    int outcome = -1;
    unsigned seconds = 0;
};
std::optional<FourFields> ReadFourFields(const std::string& line) {
    char when[64] = {}, target[64] = {};
    FourFields fields;
    if (std::sscanf(line.c_str(), "%63[^\t]\t%63[^\t]\t%d\t%u", when, target, &fields.outcome,
                    &fields.seconds) != 4) {
        return std::nullopt;
    }
    fields.when = when;
    fields.target = target;
    return fields;
}

// How a session ended, and that it was a meeting's, ride in fields after the four,
// written only when they say something: a reader of the four fields takes the seconds
// field's leading number and skips them, and a word this reader does not know changes
// nothing.
TEST(ConnectionHistoryFileTest, EndingAndMeetingRideInFieldsThatFourFieldReadersSkip) {
    const ScopedTimeZone zone("UTC0");
    using Purpose = ConnectionHistory::Purpose;
    const struct {
        Ending ending;
        Purpose purpose;
        const char* line;
    } cases[] = {
        {Ending::Normal, Purpose::RemoteControl, "2026-12-15 03:57 +0000\tt\t2\t61"},
        {Ending::Lost, Purpose::RemoteControl, "2026-12-15 03:57 +0000\tt\t2\t61\tlost"},
        {Ending::Ended, Purpose::RemoteControl, "2026-12-15 03:57 +0000\tt\t2\t61\tended"},
        {Ending::Normal, Purpose::Meeting, "2026-12-15 03:57 +0000\tt\t2\t61\tmeeting"},
        {Ending::Lost, Purpose::Meeting, "2026-12-15 03:57 +0000\tt\t2\t61\tlost\tmeeting"},
    };
    for (const auto& c : cases) {
        const Entry entry{kMoment, L"t", Outcome::Relay, 61, c.ending, 0, {}, c.purpose};
        const std::string written = FormatConnectionHistoryLine(entry);
        EXPECT_EQ(written, c.line);
        const auto four = ReadFourFields(written);
        ASSERT_TRUE(four) << written;
        EXPECT_EQ(four->when, "2026-12-15 03:57 +0000");
        EXPECT_EQ(four->target, "t");
        EXPECT_EQ(four->outcome, 2) << written;
        EXPECT_EQ(four->seconds, 61u) << written;
        const auto back = ParseConnectionHistoryLine(c.line);
        ASSERT_TRUE(back) << c.line;
        EXPECT_EQ(back->seconds, 61u) << c.line;
        EXPECT_EQ(back->ending, c.ending) << c.line;
        EXPECT_EQ(back->purpose, c.purpose) << c.line;
    }
    const auto unknown =
        ParseConnectionHistoryLine("w\tt\t2\t61\tsomething-newer\tended\tmeeting\tnewer");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->seconds, 61u);
    EXPECT_EQ(unknown->ending, Ending::Ended);
    EXPECT_EQ(unknown->purpose, Purpose::Meeting);
}

// A failed attempt to join a meeting, retried as a remote control, is the remote
// control's row; and the mark survives the file.
TEST_F(ConnectionHistoryTest, ARowIsAMeetingsWhenItsLatestAttemptWas) {
    using Purpose = ConnectionHistory::Purpose;
    ConnectionHistory history(File());
    history.Record(L"111111111", Outcome::Failed, Purpose::Meeting);
    history.Record(L"111111111", Outcome::Lan, Purpose::RemoteControl);
    history.Record(L"222222222", Outcome::Failed, Purpose::RemoteControl);
    history.Record(L"222222222", Outcome::Relay, Purpose::Meeting);
    ConnectionHistory reread(File());
    const auto entries = reread.Snapshot();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].target, L"222222222");
    EXPECT_EQ(entries[0].purpose, Purpose::Meeting);
    EXPECT_EQ(entries[1].purpose, Purpose::RemoteControl);
}

TEST(ConnectionHistoryFileTest, WritesOneByteACharacter) {
    const ScopedTimeZone zone("UTC0");
    const Entry entry{kMoment, L"caf\u00e9 \u20ac", Outcome::Relay, 61};
    EXPECT_EQ(FormatConnectionHistoryLine(entry), "2026-12-15 03:57 +0000\tcaf\xe9 ?\t2\t61");
    const auto back = ParseConnectionHistoryLine(FormatConnectionHistoryLine(entry));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->target, L"caf\u00e9 ?");
}

TEST_F(ConnectionHistoryTest, FileWithBadLinesKeepsTheGoodOnesInOrder) {
    WriteFile("t1\tA\t0\t5\n\nbroken line\nt2\tB\tx\t1\nt3\tC\t9\nt4\tD\t1\t-3");
    ConnectionHistory history(File());
    const auto entries = history.Snapshot();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].target, L"A");
    EXPECT_EQ(entries[1].target, L"C");
    EXPECT_EQ(entries[1].outcome, Outcome::Failed);
    EXPECT_EQ(entries[2].target, L"D");
    EXPECT_EQ(entries[2].seconds, 0u);
}

TEST_F(ConnectionHistoryTest, ChangeBeforeLoadKeepsTheStoredHistory) {
    WriteFile("2026-01-01 10:00\tA\t0\t5\n2026-01-01 09:00\tB\t2\t0\n");
    ConnectionHistory history(File());
    history.Record(L"C", Outcome::P2p);  // no Load first
    EXPECT_EQ(Targets(history), (std::vector<std::wstring>{L"C", L"A", L"B"}));
    ConnectionHistory reloaded(File());
    EXPECT_EQ(Targets(reloaded), (std::vector<std::wstring>{L"C", L"A", L"B"}));
    EXPECT_EQ(reloaded.Snapshot()[1].seconds, 5u);
}

TEST_F(ConnectionHistoryTest, ClearLeavesAnEmptyFile) {
    WriteFile("2026-01-01 10:00\tA\t0\t5\n");
    ConnectionHistory history(File());
    history.Clear();
    EXPECT_TRUE(history.Snapshot().empty());
    ASSERT_TRUE(fs::exists(File()));
    EXPECT_EQ(fs::file_size(File()), 0u);
}

TEST_F(ConnectionHistoryTest, TargetsTheFileCannotHoldAreIgnored) {
    ConnectionHistory history(File());
    for (const wchar_t* target : {L"", L"a\tb", L"a\nb", L"a\rb"}) {
        history.Record(target, Outcome::Lan);
    }
    EXPECT_TRUE(history.Snapshot().empty());
    EXPECT_FALSE(fs::exists(File()));
}

TEST_F(ConnectionHistoryTest, UnwritableFileIsWarnedAndKeptInMemory) {
    std::ofstream(dir_ / "Velmor") << "a file where the folder should be";
    LogFileCapture log;
    ConnectionHistory history(File());
    history.Record(L"A", Outcome::Lan);
    history.Record(L"B", Outcome::Lan);
    EXPECT_EQ(Targets(history), (std::vector<std::wstring>{L"B", L"A"}));
    EXPECT_EQ(CountOf(log.Finish(), "[HISTORY] Could not write connection history file."), 2u);
}

// The home's disk full: every save fails and leaves the file as it was, which a restart
// reads. The activity says so once for the whole run of failures, and once more when a
// save succeeds again, which writes everything shown meanwhile.
TEST_F(ConnectionHistoryTest, AFullDiskIsSaidOnceAndLeavesTheLastWholeFile) {
    const test::TmpfsMount disk(64 * 1024);
    VELMOR_SKIP_UNLESS(disk.Mounted(), "a small tmpfs could not be mounted (mounting needs root)");
    test::RecordingActivity activity;
    const fs::path file = disk.Path() / "connection_history.txt";
    ConnectionHistory history(file, &activity.journal);
    history.Record(L"10.0.0.7", Outcome::Lan);
    const std::string saved = ReadFile(file);
    disk.Fill();

    history.RecordDuration(history.Record(L"10.0.0.8", Outcome::P2p), 95, Ending::Ended);
    history.Record(L"10.0.0.9", Outcome::Relay);
    EXPECT_EQ(Targets(history), (std::vector<std::wstring>{L"10.0.0.9", L"10.0.0.8", L"10.0.0.7"}));
    EXPECT_EQ(ReadFile(file), saved);
    ConnectionHistory restarted(file);
    EXPECT_EQ(Targets(restarted), std::vector<std::wstring>{L"10.0.0.7"});
    platform::PumpMainQueue();
    EXPECT_EQ(activity.lines,
              std::vector<std::string>{
                  "[!] History could not be saved to '" + file.string() +
                  "' (No space left on device): the connections and session lengths it shows "
                  "from now on are gone after a restart."});

    fs::remove(disk.Path() / "filler");
    history.Record(L"10.0.0.10", Outcome::Lan);
    platform::PumpMainQueue();
    ASSERT_EQ(activity.lines.size(), 2u);
    EXPECT_EQ(activity.lines[1], "[+] History could be saved again.");
    ConnectionHistory later(file);
    const std::vector<Entry> entries = later.Snapshot();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2].target, L"10.0.0.8");
    EXPECT_EQ(entries[2].seconds, 95u);
}

TEST_F(ConnectionHistoryTest, ConcurrentRecordsAllLandAndTheFileMatches) {
    ConnectionHistory history(File());
    std::vector<std::thread> dialers;
    for (int t = 0; t < 8; ++t) {
        dialers.emplace_back([&history, t] {
            for (int i = 0; i < 12; ++i) {
                const std::wstring target = std::to_wstring(t) + L"-" + std::to_wstring(i);
                const auto row = history.Record(target, static_cast<Outcome>(i % 4));
                history.RecordDuration(row, static_cast<uint32_t>(i + 1));
            }
        });
    }
    for (auto& dialer : dialers) {
        dialer.join();
    }
    const auto entries = history.Snapshot();
    EXPECT_EQ(entries.size(), 96u);
    for (const auto& entry : entries) {
        const int i = std::stoi(entry.target.substr(entry.target.find(L'-') + 1));
        EXPECT_EQ(entry.seconds, static_cast<uint32_t>(i + 1));
    }
    EXPECT_EQ(ReadFile(File()), FileOf(history));
}

TEST(ConnectionHistoryLabelsTest, LabelsAndColoursByOutcome) {
    const struct {
        int outcome;
        const wchar_t* label;
        uint32_t color;
    } cases[] = {{0, L"LAN", 0x5EC522},    {1, L"P2P", 0xF8BD38},    {2, L"RELAY", 0x24BFFB},
                 {3, L"FAILED", 0x7171F8}, {7, L"FAILED", 0x7171F8}, {-1, L"FAILED", 0x7171F8}};
    for (const auto& c : cases) {
        const auto outcome = static_cast<Outcome>(c.outcome);
        EXPECT_EQ(ConnectionHistory::OutcomeLabel(outcome), c.label) << c.outcome;
        EXPECT_EQ(ConnectionHistory::OutcomeColor(outcome), c.color) << c.outcome;
    }
}

TEST(ConnectionHistoryDataFolderTest, TheApplicationsHistoryLivesInTheDataFolder) {
    test::TempHome home;
    ConnectionHistory(ConnectionHistory::DataFolderFile()).Record(L"123456782", Outcome::Lan);
    EXPECT_NE(ReadFile(home.AppData() / "connection_history.txt").find("\t123456782\t0\t0\n"),
              std::string::npos);
}

}  // namespace
}  // namespace velmor
