/*
 * Tests the settings layer: the binary settings file, clean-up and cutting of typed text, the
 * identity label with its host-name fallback, the SettingsStore that writes through to a file, and
 * the process-wide functions. The file is the magic CEST, one switch byte, then the display name
 * and the organization, each a two-byte little-endian length followed by that many bytes. A store
 * reads its file once when it is built. Each setter writes the whole file and keeps a new value in
 * memory only when that write succeeds.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/settings.h"
#include "foundation/settings_file.h"
#include "foundation/settings_store.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_requirements.h"
#include "tests/support/tmpfs_mount.h"

namespace velmor::settings {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;

// Two-byte little-endian length field; 4096, for instance, gives the bytes 0x00 0x10.
std::string Length(size_t n) {
    return std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)};
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SettingsFileTest, WritesTheFormatByteForByte) {
    // Byte count: 4 for the magic, 1 for the switch, 2 plus 3 for Ann, and 2 plus 7 for the
    // organization, whose last character takes two bytes, which makes 19.
    EXPECT_EQ(SerializeSettingsFile({true, "Ann", "Acme \xc3\x85"}), std::string("CEST\x01\x03\x00"
                                                                                 "Ann\x07\x00"
                                                                                 "Acme \xc3\x85",
                                                                                 19));
    // Defaults serialize as the switch off and two zero lengths.
    EXPECT_EQ(SerializeSettingsFile({}), std::string("CEST\0\0\0\0\0", 9));
    // Texts past the format's limit keep their first 4096 bytes.
    const std::string file = SerializeSettingsFile({false, std::string(5000, 'n'), ""});
    EXPECT_EQ(file.substr(5, 2), Length(4096));
    // Magic, switch, name length, the cut name and the empty organization's length.
    EXPECT_EQ(file.size(), 4u + 1 + 2 + 4096 + 2);
}

// Fields are read in order, and each must fit whole in what is left. The first field that does not
// stays at its default, and so does every field after it; a wrong magic gives all defaults. A
// length above 4096 counts as unreadable even when the bytes are there.
TEST(SettingsFileTest, ReadsWhatItCanOfDamagedFiles) {
    const std::string name = Length(3) + "Ann";
    const std::string org = Length(4) + "Acme";
    const struct {
        const char* what;
        std::string bytes;
        Store expected;
    } cases[] = {
        {"empty file", "", {}},
        {"bad magic", "TSEC\x01" + name + org, {}},
        {"magic only", "CEST", {}},
        {"switch only", "CEST\x01", {true, "", ""}},
        {"any non-zero switch is on", "CEST\x7f" + name + org, {true, "Ann", "Acme"}},
        {"whole file", "CEST\x01" + name + org, {true, "Ann", "Acme"}},
        {"trailing bytes ignored",
         std::string("CEST\0", 5) + name + org + "junk",
         {false, "Ann", "Acme"}},
        {"empty name", "CEST\x01" + Length(0) + org, {true, "", "Acme"}},
        {"name length 4097",
         "CEST\x01" + Length(4097) + std::string(4097, 'x') + org,
         {true, "", ""}},
        {"name length 4096",
         "CEST\x01" + Length(4096) + std::string(4096, 'x') + org,
         {true, std::string(4096, 'x'), "Acme"}},
        {"name cut short", "CEST\x01" + Length(9) + "Ann", {true, "", ""}},
        {"name length cut short", std::string("CEST\x01\x03", 6), {true, "", ""}},
        {"organisation cut short", "CEST\x01" + name + Length(9) + "Acme", {true, "Ann", ""}},
        {"organisation length 4097",
         "CEST\x01" + name + Length(4097) + std::string(4097, 'o'),
         {true, "Ann", ""}},
    };
    for (const auto& c : cases) {
        const Store store = ParseSettingsFile(c.bytes);
        EXPECT_EQ(store.callFeaturesEnabled, c.expected.callFeaturesEnabled) << c.what;
        EXPECT_EQ(store.displayName, c.expected.displayName) << c.what;
        EXPECT_EQ(store.organization, c.expected.organization) << c.what;
    }
}

// Tabs, returns and newlines count as blanks: the ends are trimmed and inner runs become one
// space. Other bytes below 0x20 are dropped, while 0x7F and UTF-8 bytes stay. The result is cut at
// 192 bytes, and a blank left at the end is trimmed.
TEST(SettingsTextTest, SanitisesTypedText) {
    // Worked: 150 a, three blanks and 147 b collapse to 298 bytes, which the cut brings to 150 a,
    // one blank and 41 b.
    const std::string longName = std::string(150, 'a') + "   " + std::string(147, 'b');
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"  \tAnn\n   ", "Ann"},
        {"Ann\tLee", "Ann Lee"},
        {"Ann \t\r\n Lee", "Ann Lee"},
        {"A\x01n\x1f\x7fn", "An\x7fn"},
        {"\xc3\x85sa \xe2\x82\xac", "\xc3\x85sa \xe2\x82\xac"},
        {"", ""},
        {" \t\n", ""},
        {std::string(300, 'x'), std::string(192, 'x')},
        // The runs of blanks collapse before the 192-byte cut, and a trailing blank left
        // by the cut goes.
        {longName, std::string(150, 'a') + " " + std::string(41, 'b')},
        {std::string(191, 'x') + "  y", std::string(191, 'x')},
        // The cut may split a character.
        {std::string(191, 'x') + "\xc3\x85", std::string(191, 'x') + "\xc3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SanitizeIdentityText(c.in), c.out) << c.in;
    }
}

// When the limit falls inside a multi-byte character, the cut moves back to that character's lead
// byte. Continuation bytes with no lead byte before them, as in the stray case, leave the cut at
// the limit.
TEST(SettingsTextTest, CutsOnCharacterBoundaries) {
    const std::string x191(191, 'x');
    const struct {
        std::string in;
        size_t size;
    } cases[] = {
        {std::string(192, 'x'), 192},
        {std::string(200, 'x'), 192},
        {x191 + "\xc3\x85" + std::string(7, 'y'), 191},           // two-byte char at 191..192
        {std::string(190, 'x') + "\xe2\x82\xac" + "yy", 190},     // three-byte char at 190..192
        {std::string(192, 'x') + "\xc3\x85", 192},                // char starts at 192
        {x191 + "\x80\x80\x80\x80", 192},                         // stray continuation bytes
        {std::string(189, 'x') + "\xf0\x9f\x98\x80" + "z", 189},  // four-byte char at 189..192
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CutAtCharacterBoundary(c.in, 192), c.in.substr(0, c.size)) << c.in.size();
    }
}

TEST(SettingsTextTest, IdentityFormsAndHostNameSuffix) {
    // The separator appears only when both parts are non-empty.
    EXPECT_EQ(FormatIdentity("Ann", "Acme"), "Ann - Acme");
    EXPECT_EQ(FormatIdentity("Ann", ""), "Ann");
    EXPECT_EQ(FormatIdentity("", "Acme"), "Acme");
    EXPECT_EQ(FormatIdentity("", ""), "");

    // Only a lowercase .local at the very end is removed, and only when a name is left before it.
    const struct {
        const char* host;
        const char* name;
    } hosts[] = {{"mac.local", "mac"},
                 {"a.local", "a"},
                 {".local", ".local"},
                 {"mac.LOCAL", "mac.LOCAL"},
                 {"mac.local.lan", "mac.local.lan"},
                 {"", ""}};
    for (const auto& c : hosts) {
        EXPECT_EQ(detail::WithoutLocalSuffix(c.host), c.name) << c.host;
    }

    std::array<char, 256> host{};
    // One byte is held back so the zeroed array stays null-terminated even if gethostname
    // truncates.
    ASSERT_EQ(gethostname(host.data(), host.size() - 1), 0);
    EXPECT_EQ(HostNameFallback(), detail::WithoutLocalSuffix(host.data()));
}

// Each test gets a fresh temporary directory; the settings file sits in a Velmor subfolder that
// does not exist yet.
class SettingsStoreTest : public ::testing::Test {
  protected:
    fs::path File() const { return dir_ / "Velmor/settings.dat"; }
    TempDir dir_;
};

// Building a store creates nothing on disk. The first setter writes the whole file: here the
// switch off, Ann and an empty organization, in 12 bytes.
TEST_F(SettingsStoreTest, NoFileGivesDefaultsAndFirstChangeCreatesIt) {
    SettingsStore store(File());
    EXPECT_FALSE(store.CallFeaturesEnabled());
    EXPECT_EQ(store.DisplayName(), "");
    EXPECT_EQ(store.Organization(), "");
    EXPECT_FALSE(fs::exists(File()));

    EXPECT_TRUE(store.SetDisplayName("  \tAnn\n   "));
    EXPECT_EQ(store.DisplayName(), "Ann");
    EXPECT_EQ(ReadFile(File()), std::string("CEST\x00\x03\x00"
                                            "Ann\x00\x00",
                                            12));
    EXPECT_TRUE(store.SetCallFeaturesEnabled(true));
    EXPECT_TRUE(store.SetOrganization("Acme"));

    SettingsStore reopened(File());
    EXPECT_TRUE(reopened.CallFeaturesEnabled());
    EXPECT_EQ(reopened.DisplayName(), "Ann");
    EXPECT_EQ(reopened.Organization(), "Acme");
}

// The file is read only when the store is built; a wrong magic leaves every setting at its
// default.
TEST_F(SettingsStoreTest, BadFileGivesDefaultsAndIsNotReadAgain) {
    fs::create_directories(File().parent_path());
    WriteBytes(File(), "XEST\x01" + Length(3) + "Ann");
    SettingsStore store(File());
    EXPECT_FALSE(store.CallFeaturesEnabled());
    EXPECT_EQ(store.DisplayName(), "");
    // A good file appearing later is not read by this process.
    WriteBytes(File(), SerializeSettingsFile({true, "Bob", ""}));
    EXPECT_FALSE(store.CallFeaturesEnabled());
}

// Text setters compare the sanitized value with what is held and skip the write when they are
// equal. The switch setter writes every time, from the store's own values, which drops the marker
// organization.
TEST_F(SettingsStoreTest, RewritesTextsOnlyWhenTheyChangeAndTheSwitchAlways) {
    SettingsStore store(File());
    EXPECT_TRUE(store.SetDisplayName("Ann"));
    // Mark the file behind the store's back: a rewrite would drop the mark.
    const std::string marked = SerializeSettingsFile({false, "Ann", "marker"});
    WriteBytes(File(), marked);

    EXPECT_TRUE(store.SetDisplayName("Ann"));
    EXPECT_TRUE(store.SetDisplayName(" Ann\t"));  // sanitises to the stored value
    // The held organization is empty because the store never read the marked file.
    EXPECT_TRUE(store.SetOrganization(""));
    EXPECT_EQ(ReadFile(File()), marked);

    EXPECT_TRUE(store.SetCallFeaturesEnabled(false));  // same value, rewritten all the same
    EXPECT_EQ(ReadFile(File()), SerializeSettingsFile({false, "Ann", ""}));
}

TEST_F(SettingsStoreTest, IdentityCutsLongStoredNamesOnACharacterBoundary) {
    fs::create_directories(File().parent_path());
    // Longer texts than the interface stores can come from the file.
    const std::string name = std::string(191, 'n') + "\xc3\x85" + std::string(7, 'n');
    const std::string org(300, 'o');
    WriteBytes(File(), SerializeSettingsFile({false, name, org}));
    SettingsStore store(File());

    std::string shownName, shownOrg;
    // The cut is on a character boundary at 192 bytes. The two-byte character at 191..192 goes
    // whole, leaving 191 bytes of name, while the plain organization keeps 192.
    store.IdentityUtf8(shownName, shownOrg);
    EXPECT_EQ(shownName, name.substr(0, 191));
    EXPECT_EQ(shownOrg, org.substr(0, 192));
    EXPECT_EQ(store.DisplayName(), name);  // the stored value itself is untouched
}

// An empty display name is replaced by the host name, cut like a stored name. The label also falls
// back to a fixed text when the host name is empty too. Both outputs are overwritten, stale values
// included.
TEST_F(SettingsStoreTest, EmptyDisplayNameFallsBackToTheHostName) {
    SettingsStore store(File());
    std::string name = "stale", org = "stale";
    store.IdentityUtf8(name, org);
    EXPECT_EQ(name, CutAtCharacterBoundary(HostNameFallback(), 192));
    EXPECT_EQ(org, "");
    const std::string host = HostNameFallback();
    EXPECT_EQ(store.IdentityLabel(), host.empty() ? "Velmor Remote user" : host);

    EXPECT_TRUE(store.SetDisplayName("Ann"));
    EXPECT_TRUE(store.SetOrganization("Acme"));
    store.IdentityUtf8(name, org);
    EXPECT_EQ(name, "Ann");
    EXPECT_EQ(org, "Acme");
    EXPECT_EQ(store.IdentityLabel(), "Ann - Acme");
}

// A change the file cannot take is not made: each setting keeps what the file holds, so
// what the interface shows after the refusal is what a restart reads, and the setter says
// why. A file where the folder should be refuses the write whoever runs the test.
TEST_F(SettingsStoreTest, AChangeThatCannotBeWrittenIsNotMade) {
    // A regular file takes the subfolder's path, so the settings file can never be created there.
    WriteBytes(dir_ / "Velmor", "a file where the folder should be");
    SettingsStore store(File());
    const auto named = store.SetDisplayName("Ann");
    ASSERT_FALSE(named);
    // The message names the file and gives the reason after the colon.
    EXPECT_NE(named.error().message.find(File().string() + " could not be written: "),
              std::string::npos)
        << named.error().message;
    // Every setter is refused, and none changes what the store holds.
    EXPECT_FALSE(store.SetCallFeaturesEnabled(true));
    EXPECT_FALSE(store.SetOrganization("Acme"));
    EXPECT_EQ(store.DisplayName(), "");
    EXPECT_FALSE(store.CallFeaturesEnabled());
    EXPECT_EQ(store.Organization(), "");
}

// The home's disk full: switching calls and meetings off fails, the switch stays on in
// memory and in the file, and a restart reads it on, as the person was told.
TEST_F(SettingsStoreTest, AFullDiskKeepsTheSavedSwitch) {
    // A 64 KiB tmpfs gives a disk that can be filled. Mounting needs privileges, so the test is
    // skipped without them.
    test::TmpfsMount disk(64 * 1024);
    VELMOR_SKIP_UNLESS(disk.Mounted(), "a small tmpfs could not be mounted (mounting needs root)");
    const fs::path file = disk.Path() / "settings.dat";
    SettingsStore store(file);
    ASSERT_TRUE(store.SetCallFeaturesEnabled(true));
    ASSERT_TRUE(store.SetDisplayName("Ann"));
    const std::string saved = ReadFile(file);
    disk.Fill();

    const auto off = store.SetCallFeaturesEnabled(false);
    ASSERT_FALSE(off) << "the write on a full disk was taken for saved";
    // The reason carries the system's own text for a full disk.
    EXPECT_NE(off.error().message.find("No space left on device"), std::string::npos)
        << off.error().message;
    EXPECT_TRUE(store.CallFeaturesEnabled());
    EXPECT_FALSE(store.SetDisplayName("Bob"));
    EXPECT_EQ(store.DisplayName(), "Ann");
    // The failed write leaves the earlier file byte for byte, so a new store reads the old values.
    EXPECT_EQ(ReadFile(file), saved);
    SettingsStore restarted(file);
    EXPECT_TRUE(restarted.CallFeaturesEnabled());
    EXPECT_EQ(restarted.DisplayName(), "Ann");
}

// Eight threads each make 25 pairs of changes while reading the identity. Afterwards the file must
// parse to exactly what the store holds, so the last write on disk matches the last values in
// memory.
TEST_F(SettingsStoreTest, ConcurrentChangesLeaveAWholeFile) {
    SettingsStore store(File());
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&store, t] {
            for (int i = 0; i < 25; ++i) {
                EXPECT_TRUE(store.SetDisplayName("writer " + std::to_string(t) + " step " +
                                                 std::to_string(i)));
                EXPECT_TRUE(store.SetCallFeaturesEnabled(i % 2 == 0));
                std::string name, org;
                store.IdentityUtf8(name, org);
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    const Store onDisk = ParseSettingsFile(ReadFile(File()));
    EXPECT_EQ(onDisk.displayName, store.DisplayName());
    EXPECT_EQ(onDisk.callFeaturesEnabled, store.CallFeaturesEnabled());
    EXPECT_EQ(onDisk.displayName.rfind("writer ", 0), 0u);
}

// The free functions keep their settings in settings.dat under the current home's data folder,
// here a temporary one; with no file, the switch reads off.
TEST(SettingsTest, ProcessSettingsLiveInTheDataFolder) {
    test::TempHome home;
    EXPECT_FALSE(CallFeaturesEnabled());
    EXPECT_TRUE(SetCallFeaturesEnabled(true));
    EXPECT_TRUE(SetDisplayName("Ann"));
    EXPECT_TRUE(SetOrganization("Acme"));
    EXPECT_EQ(DisplayName(), "Ann");
    EXPECT_EQ(Organization(), "Acme");
    EXPECT_EQ(IdentityLabel(), "Ann - Acme");
    EXPECT_EQ(ParseSettingsFile(ReadFile(home.AppData() / "settings.dat")).organization, "Acme");
}

}  // namespace
}  // namespace velmor::settings
