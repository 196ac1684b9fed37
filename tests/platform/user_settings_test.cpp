/*
 * Tests the text format for user settings and the file-backed store that uses it. UserSettingsText
 * parses key=value lines, escapes values on Serialize, and on change keeps comments, blank and
 * malformed lines in place; IsValidUserSettingsKey rejects keys that could not be parsed back. The
 * file tests run in a temporary home, where StoredUserSettings keeps its file under
 * .config/Velmor, and check owner-only permissions, that hand edits show at the next Get, that an
 * unreadable file is never overwritten, and that concurrent writers lose nothing.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/user_settings.h"
#include "platform/user_settings_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_home.h"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::TempHome;

TEST(UserSettingsTextTest, EveryValueSurvivesWritingAndReadingBack) {
    // Each value tests something escaping must preserve: outer blanks, backslash-n as text next to
    // a real newline, CR, tab, = and # inside a value, UTF-8 bytes, a NUL (the explicit length 10
    // keeps it) and a final backslash.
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
    UserSettingsText text;
    for (size_t i = 0; i < std::size(values); ++i) {
        text.Set("key" + std::to_string(i), values[i]);
    }
    // Values pass through Serialize and then Parse, so a value the writer does not escape comes
    // back different.
    const UserSettingsText reread = UserSettingsText::Parse(text.Serialize());
    for (size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(reread.Get("key" + std::to_string(i)), values[i]) << i;
    }
}

TEST(UserSettingsTextTest, ReadsAHandEditedFileAndKeepsItsOtherLinesOnChange) {
    const std::string file =
        "# Velmor preferences\n"
        "\n"
        "  ServerHost =  relay.example.org  \r\n"
        "UiTheme=1\n"
        "no equals sign here\n"
        "= no key\n"
        "UiTheme=0\n"
        "Port=9878";
    // Blanks and the CR are trimmed from keys and values, lines lacking = or with an empty key
    // stay but give no entry, and the final line ends without a newline.
    UserSettingsText text = UserSettingsText::Parse(file);
    EXPECT_EQ(text.Get("ServerHost"), "relay.example.org");
    EXPECT_EQ(text.Get("UiTheme"), "1");  // the first of two lines counts
    EXPECT_EQ(text.Get("Port"), "9878");
    EXPECT_EQ(text.Get("no equals sign here"), std::nullopt);
    EXPECT_EQ(text.Get(""), std::nullopt);

    // Setting UiTheme rewrites its first line where it stands and drops the duplicate below,
    // NewKey is appended with a newline, and removing Port drops its line; all other lines stay as
    // they were.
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
    // Setting a hand-padded key rewrites its line as plain key=value, so its blanks and CR go.
    text.Set("ServerHost", "x");
    EXPECT_TRUE(text.Serialize().starts_with("# Velmor preferences\n\nServerHost=x\nUiTheme=2\n"));
}

// Empty keys, keys with = or a newline or tab, keys starting with # and keys with outer blanks are
// refused; an inner # or blank is allowed.
TEST(UserSettingsTextTest, KeysThatCouldNotBeReadBackAreRefused) {
    for (const char* bad :
         {"", "a=b", "#comment", " padded", "padded ", "two\nlines", "tab\tkey"}) {
        EXPECT_FALSE(IsValidUserSettingsKey(bad)) << bad;
    }
    for (const char* good : {"UiTheme", "Velmor.SelectedCameraId", "with inner blank", "a#b"}) {
        EXPECT_TRUE(IsValidUserSettingsKey(good)) << good;
    }
}

class UserSettingsFileTest : public ::testing::Test {
  protected:
    // Where StoredUserSettings is expected to keep its file under the temporary home.
    fs::path File() const { return home_.Path() / ".config/Velmor/defaults.conf"; }

    TempHome home_;
};

TEST_F(UserSettingsFileTest, StoredSettingsPersistInTheConfigFolderPrivately) {
    UserSettings& settings = StoredUserSettings();
    EXPECT_EQ(settings.Get("UiTheme"), std::nullopt);
    EXPECT_FALSE(fs::exists(File()));  // reading creates nothing

    ASSERT_TRUE(settings.SetInt("UiTheme", 1));
    ASSERT_TRUE(settings.Set("Velmor.SelectedMicName", "Mic \"A\"\n"));
    // The newline in the value is stored as backslash-n to keep the entry on one line; quotes are
    // written unchanged.
    EXPECT_EQ(ReadFile(File()), "UiTheme=1\nVelmor.SelectedMicName=Mic \"A\"\\n\n");
    struct stat info {};
    ASSERT_EQ(stat(File().c_str(), &info), 0);
    // The file must be readable and writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Another store on the same file, as the next start of the program would have.
    UserSettingsFile again([this] { return File(); });
    EXPECT_EQ(again.GetInt("UiTheme"), 1);
    EXPECT_EQ(again.Get("Velmor.SelectedMicName"), "Mic \"A\"\n");
    // Removing a key that no longer exists still returns true.
    EXPECT_TRUE(again.Remove("UiTheme"));
    EXPECT_TRUE(again.Remove("UiTheme"));
    // The first store is expected to see what the second removed, so it cannot rely on an older
    // copy.
    EXPECT_EQ(settings.Get("UiTheme"), std::nullopt);
    EXPECT_EQ(settings.GetString("UiTheme", "fallback"), "fallback");
    // Set returns false for a key IsValidUserSettingsKey refuses.
    EXPECT_FALSE(settings.Set("bad=key", "v"));
}

TEST_F(UserSettingsFileTest, HandEditsCountAtOnce) {
    UserSettings& settings = StoredUserSettings();
    ASSERT_TRUE(settings.Set("ServerHost", "old"));
    // The file is replaced by hand between calls; the next Get returns the new padded value
    // trimmed.
    ASSERT_TRUE(WriteFileAtomically(File(), "ServerHost = new.example\n"));
    EXPECT_EQ(settings.Get("ServerHost"), "new.example");
}

TEST_F(UserSettingsFileTest, IntegersAreWholeDecimalNumbers) {
    // Surrounding blanks are accepted, while trailing text, hex, a fraction, an empty value and a
    // number too big for int64_t give no integer.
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
    UserSettings& settings = StoredUserSettings();
    for (const auto& [stored, expected] : cases) {
        ASSERT_TRUE(settings.Set("n", stored));
        EXPECT_EQ(settings.GetInt("n"), expected) << stored;
    }
}

TEST_F(UserSettingsFileTest, AStoreThatCannotBeReadIsNeverOverwritten) {
    UserSettings& settings = StoredUserSettings();
    // Too large to be ours: perhaps a mistake, perhaps someone's data.
    const std::string big = "UiTheme=1\n" + std::string(UserSettingsFile::kMaxBytes, '#');
    ASSERT_TRUE(WriteFileAtomically(File(), big));
    EXPECT_EQ(settings.Get("UiTheme"), std::nullopt);
    EXPECT_FALSE(settings.Set("UiTheme", "0"));
    EXPECT_FALSE(settings.Remove("UiTheme"));
    // The file is unchanged after both failed calls.
    EXPECT_EQ(ReadFile(File()), big);

    fs::remove(File());
    // With a directory where the file belongs, Set fails and leaves the directory in place.
    fs::create_directory(File());
    EXPECT_FALSE(settings.Set("UiTheme", "0"));
    EXPECT_TRUE(fs::is_directory(File()));

    // A store whose path is empty cannot write: Set fails and Get finds nothing.
    UserSettingsFile nowhere([] { return fs::path(); });
    EXPECT_FALSE(nowhere.Set("UiTheme", "0"));
    EXPECT_EQ(nowhere.Get("UiTheme"), std::nullopt);
}

TEST_F(UserSettingsFileTest, ChangesFromManyThreadsAllLand) {
    UserSettings& settings = StoredUserSettings();
    // 8 threads each set 10 keys to t * 100 + k, so t5k2 must read 502; all 80 keys must hold
    // their values after the joins, so no thread's write replaced another's.
    constexpr int kThreads = 8;
    constexpr int kKeysEach = 10;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&settings, t] {
            for (int k = 0; k < kKeysEach; ++k) {
                settings.SetInt("t" + std::to_string(t) + "k" + std::to_string(k), t * 100 + k);
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeysEach; ++k) {
            EXPECT_EQ(settings.GetInt("t" + std::to_string(t) + "k" + std::to_string(k)),
                      t * 100 + k);
        }
    }
}

}  // namespace
}  // namespace velmor::platform
