/*
 * Tests the text format for user defaults and the file-backed store built on it. UserDefaultsText
 * parses key=value lines, serializes values with escaping, and on change keeps comments, blank and
 * malformed lines where they stood; IsValidUserDefaultsKey rejects keys that would not parse back.
 * The file tests run against a temporary home, where StandardUserDefaults keeps its file under
 * .config/Velmor, and check that writes are owner-only, that Get sees hand edits at once, that a
 * file the store cannot read is left untouched, and that no update is lost when many threads
 * write.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/user_defaults.h"
#include "platform/user_defaults_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_home.h"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::TempHome;

TEST(UserDefaultsTextTest, EveryValueSurvivesWritingAndReadingBack) {
    // Covers what escaping must keep: outer blanks a trimming parser would lose, a literal
    // backslash-n beside a real newline, CR, tab, separator and comment characters inside values,
    // UTF-8 bytes, an embedded NUL (length 10 given so it is not cut off) and a trailing
    // backslash.
    const std::string values[] = {"",
                                  "plain",
                                  " leading blank",
                                  "trailing blank ",
                                  " ",
                                  "back\\slash and \\n as text",
                                  "line\nbreak",
                                  "cr\r\nlf",
                                  "\ttabs\t",
                                  "a=b=c",
                                  "# not a comment",
                                  "Camer\xc4\x83 USB \xe2\x9c\x8e",
                                  std::string("nul\0inside", 10),
                                  "ends with a backslash\\"};
    UserDefaultsText text;
    for (size_t i = 0; i < std::size(values); ++i) {
        text.Set("key" + std::to_string(i), values[i]);
    }
    // The round trip goes through Serialize then Parse, so any value the writer fails to escape
    // comes back changed.
    const UserDefaultsText reread = UserDefaultsText::Parse(text.Serialize());
    for (size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(reread.Get("key" + std::to_string(i)), values[i]) << i;
    }
}

TEST(UserDefaultsTextTest, ReadsAHandEditedFileAndKeepsItsOtherLinesOnChange) {
    const std::string file =
        "# Velmor preferences\n"
        "\n"
        "  ServerHost =  relay.example.org  \r\n"
        "UiTheme=1\n"
        "no equals sign here\n"
        "= no key\n"
        "UiTheme=0\n"
        "Port=9878";
    // Keys and values are trimmed of blanks and the CR, lines without = or with an empty key are
    // kept but give no entry, and the last line has no newline.
    UserDefaultsText text = UserDefaultsText::Parse(file);
    EXPECT_EQ(text.Get("ServerHost"), "relay.example.org");
    EXPECT_EQ(text.Get("UiTheme"), "1");  // the first of two lines counts
    EXPECT_EQ(text.Get("Port"), "9878");
    EXPECT_EQ(text.Get("no equals sign here"), std::nullopt);
    EXPECT_EQ(text.Get(""), std::nullopt);

    // Set rewrites the first UiTheme line in place and drops the later duplicate, a new key goes
    // at the end with a newline, and Remove drops the Port line; every other line stays byte for
    // byte.
    text.Set("UiTheme", "2");
    text.Set("NewKey", "v");
    text.Remove("Port");
    EXPECT_EQ(text.Serialize(),
              "# Velmor preferences\n"
              "\n"
              "  ServerHost =  relay.example.org  \r\n"
              "UiTheme=2\n"
              "no equals sign here\n"
              "= no key\n"
              "NewKey=v\n");
    // Changing a hand-padded line rewrites it in plain key=value form, losing its blanks and CR.
    text.Set("ServerHost", "x");
    EXPECT_TRUE(text.Serialize().starts_with("# Velmor preferences\n\nServerHost=x\nUiTheme=2\n"));
}

// Refused keys are empty, contain = or a newline or tab, start with #, or have outer blanks; a #
// or blank inside a key is accepted.
TEST(UserDefaultsTextTest, KeysThatCouldNotBeReadBackAreRefused) {
    for (const char* bad :
         {"", "a=b", "#comment", " padded", "padded ", "two\nlines", "tab\tkey"}) {
        EXPECT_FALSE(IsValidUserDefaultsKey(bad)) << bad;
    }
    for (const char* good : {"UiTheme", "Velmor.SelectedCameraId", "with inner blank", "a#b"}) {
        EXPECT_TRUE(IsValidUserDefaultsKey(good)) << good;
    }
}

class UserDefaultsFileTest : public ::testing::Test {
  protected:
    // The path StandardUserDefaults is expected to use under the temporary home.
    fs::path File() const { return home_.Path() / ".config/Velmor/defaults.conf"; }

    TempHome home_;
};

TEST_F(UserDefaultsFileTest, StandardDefaultsPersistInTheConfigFolderPrivately) {
    UserDefaults& defaults = StandardUserDefaults();
    EXPECT_EQ(defaults.Get("UiTheme"), std::nullopt);
    EXPECT_FALSE(fs::exists(File()));  // reading creates nothing

    ASSERT_TRUE(defaults.SetInt("UiTheme", 1));
    ASSERT_TRUE(defaults.Set("Velmor.SelectedMicName", "Mic \"A\"\n"));
    // The value's newline is written as backslash-n so the entry stays on one line; quotes are
    // stored as they are.
    EXPECT_EQ(ReadFile(File()), "UiTheme=1\nVelmor.SelectedMicName=Mic \"A\"\\n\n");
    struct stat info {};
    ASSERT_EQ(stat(File().c_str(), &info), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Another store on the same file, as the next start of the program would have.
    UserDefaultsFile again([this] { return File(); });
    EXPECT_EQ(again.GetInt("UiTheme"), 1);
    EXPECT_EQ(again.Get("Velmor.SelectedMicName"), "Mic \"A\"\n");
    // Removing a key that is already gone still reports success.
    EXPECT_TRUE(again.Remove("UiTheme"));
    EXPECT_TRUE(again.Remove("UiTheme"));
    // The first store is expected to see the removal made through the second, so it must not
    // answer from an old copy.
    EXPECT_EQ(defaults.Get("UiTheme"), std::nullopt);
    EXPECT_EQ(defaults.GetString("UiTheme", "fallback"), "fallback");
    // A key failing IsValidUserDefaultsKey makes Set return false.
    EXPECT_FALSE(defaults.Set("bad=key", "v"));
}

TEST_F(UserDefaultsFileTest, HandEditsCountAtOnce) {
    UserDefaults& defaults = StandardUserDefaults();
    ASSERT_TRUE(defaults.Set("ServerHost", "old"));
    // The hand edit replaces the file between two calls; the next Get returns its padded value
    // trimmed.
    ASSERT_TRUE(WriteFileAtomically(File(), "ServerHost = new.example\n"));
    EXPECT_EQ(defaults.Get("ServerHost"), "new.example");
}

TEST_F(UserDefaultsFileTest, IntegersAreWholeDecimalNumbers) {
    // Blanks around a number are allowed, but trailing text, hex, fractions, an empty value and a
    // value beyond int64_t range all give no integer.
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"7", 7},
        {"-3", -3},
        {" 1\t", 1},
        {"", std::nullopt},
        {"1x", std::nullopt},
        {"x", std::nullopt},
        {"0x10", std::nullopt},
        {"2.5", std::nullopt},
        {"99999999999999999999", std::nullopt}};
    UserDefaults& defaults = StandardUserDefaults();
    for (const auto& [stored, expected] : cases) {
        ASSERT_TRUE(defaults.Set("n", stored));
        EXPECT_EQ(defaults.GetInt("n"), expected) << stored;
    }
}

TEST_F(UserDefaultsFileTest, AStoreThatCannotBeReadIsNeverOverwritten) {
    UserDefaults& defaults = StandardUserDefaults();
    // Too large to be ours: perhaps a mistake, perhaps someone's data.
    const std::string big = "UiTheme=1\n" + std::string(UserDefaultsFile::kMaxBytes, '#');
    ASSERT_TRUE(WriteFileAtomically(File(), big));
    EXPECT_EQ(defaults.Get("UiTheme"), std::nullopt);
    EXPECT_FALSE(defaults.Set("UiTheme", "0"));
    EXPECT_FALSE(defaults.Remove("UiTheme"));
    // Neither the failed Set nor the failed Remove changed the file.
    EXPECT_EQ(ReadFile(File()), big);

    fs::remove(File());
    // A directory in the file's place also makes Set fail and is left standing.
    fs::create_directory(File());
    EXPECT_FALSE(defaults.Set("UiTheme", "0"));
    EXPECT_TRUE(fs::is_directory(File()));

    // An empty path gives a store with nowhere to write: Set fails and Get finds nothing.
    UserDefaultsFile nowhere([] { return fs::path(); });
    EXPECT_FALSE(nowhere.Set("UiTheme", "0"));
    EXPECT_EQ(nowhere.Get("UiTheme"), std::nullopt);
}

TEST_F(UserDefaultsFileTest, ChangesFromManyThreadsAllLand) {
    UserDefaults& defaults = StandardUserDefaults();
    // 8 threads each set 10 keys to t * 100 + k, so t3k4 must read 304; all 80 must be present
    // after the joins, showing no writer's change was lost to another's.
    constexpr int kThreads = 8;
    constexpr int kKeysEach = 10;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&defaults, t] {
            for (int k = 0; k < kKeysEach; ++k) {
                defaults.SetInt("t" + std::to_string(t) + "k" + std::to_string(k), t * 100 + k);
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeysEach; ++k) {
            EXPECT_EQ(defaults.GetInt("t" + std::to_string(t) + "k" + std::to_string(k)),
                      t * 100 + k);
        }
    }
}

}  // namespace
}  // namespace velmor::platform
