/*
 * Tests where the platform folders are placed and how they are made private. The path functions
 * follow XDG variables that hold absolute paths and otherwise fall back under HOME.
 * CreatePrivateDirectories makes every missing level with mode 0700. AppDataDir narrows an
 * existing folder but not one reached through a symlink. PrivateFallbackHome makes or reuses a
 * per-user folder under a given root, and picks another one when the fixed name is taken by a
 * link, a file or another user's folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "platform/folders.h"
#include "tests/support/temp_dir.h"

namespace velmor::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(FoldersTest, FollowXdgVariablesAndFallBackUnderHome) {
    TempDir home;
    // HOME points at a temporary folder, so every fallback lands inside it.
    ScopedEnv h("HOME", home.Path().c_str());
    {
        // Null unsets each variable, leaving only the fallbacks under HOME.
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        ScopedEnv state("XDG_STATE_HOME", nullptr);
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        ScopedEnv download("XDG_DOWNLOAD_DIR", nullptr);
        EXPECT_EQ(AppDataDir(), home / ".local/share/Velmor");
        EXPECT_EQ(LogDir(), home / ".local/state/Velmor/logs");
        EXPECT_EQ(ConfigDir(), home / ".config/Velmor");
        EXPECT_EQ(AutostartDir(), home / ".config/autostart");
        EXPECT_EQ(DownloadsDir(), home / "Downloads");
    }
    {
        ScopedEnv data("XDG_DATA_HOME", "/xdg/data");
        ScopedEnv state("XDG_STATE_HOME", "/xdg/state");
        // A relative value is invalid under the XDG rules and must be ignored.
        ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(AppDataDir(), "/xdg/data/Velmor");
        EXPECT_EQ(LogDir(), "/xdg/state/Velmor/logs");
        EXPECT_EQ(ConfigDir(), home / ".config/Velmor");
    }
}

TEST(FoldersTest, CreatesMissingFoldersPrivate) {
    TempDir root;
    const auto dir = root / "state/Velmor/logs";
    ASSERT_TRUE(CreatePrivateDirectories(dir));
    // Every level that was made, not only the last, must end up 0700.
    for (const auto& made : {root / "state", root / "state/Velmor", dir}) {
        struct stat info {};
        ASSERT_EQ(stat(made.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
    EXPECT_TRUE(CreatePrivateDirectories(dir));  // already there
}

// The data folder holds the device key and the password verifier: one left open to
// others is narrowed as soon as it is asked for, but never through a symlink.
TEST(FoldersTest, DataFolderLeftOpenIsNarrowed) {
    TempDir root;
    ScopedEnv data("XDG_DATA_HOME", root.Path().c_str());
    const auto dir = root / "Velmor";
    std::filesystem::create_directories(dir);
    // 0755 leaves the folder open to others, which asking for AppDataDir must narrow.
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(AppDataDir(), dir);
    struct stat info {};
    ASSERT_EQ(stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    TempDir elsewhere;
    TempDir linkRoot;
    ScopedEnv linked("XDG_DATA_HOME", linkRoot.Path().c_str());
    // The link target is widened so the test can see that it stays at 0755.
    chmod(elsewhere.Path().c_str(), 0755);
    std::filesystem::create_directory_symlink(elsewhere.Path(), linkRoot / "Velmor");
    // The path through the link is still returned; only the mode change is withheld.
    EXPECT_EQ(AppDataDir(), linkRoot / "Velmor");
    ASSERT_EQ(stat(elsewhere.Path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST(FoldersTest, FailsWhenAParentIsAFile) {
    TempDir root;
    {
        std::FILE* f = std::fopen((root / "file").c_str(), "w");
        std::fclose(f);
    }
    // A regular file where a parent folder should be makes the creation fail.
    EXPECT_FALSE(CreatePrivateDirectories(root / "file/logs"));
}

// lstat reports the link itself, not its target, so a planted symlink cannot pass as a folder.
mode_t ModeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

TEST(FoldersTest, FallbackHomeIsAPrivateFolderOfTheUser) {
    TempDir root;
    const uid_t uid = getuid();
    // The fixed name is velmor- followed by the uid, for example velmor-1000 for uid 1000.
    const auto fixed = root / ("velmor-" + std::to_string(uid));

    const auto home = PrivateFallbackHome(root.Path(), uid);
    EXPECT_EQ(home, fixed);
    // 07777 includes the setuid, setgid and sticky bits in the check, so only a plain 0700 passes.
    EXPECT_EQ(ModeOf(home) & 07777, 0700u);
    EXPECT_EQ(PrivateFallbackHome(root.Path(), uid), fixed);  // the same folder next time

    // A folder of ours left with a wider mode is kept and narrowed.
    chmod(fixed.c_str(), 0777);
    EXPECT_EQ(PrivateFallbackHome(root.Path(), uid), fixed);
    EXPECT_EQ(ModeOf(fixed) & 07777, 0700u);
}

TEST(FoldersTest, FallbackHomeRefusesWhatAnotherUserCouldHavePlanted) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        std::function<void(const fs::path& fixed, const fs::path& elsewhere)> plant;
        bool foreignOwner;
    } cases[] = {
        {"symlink to a folder",
         [](auto& fixed, auto& elsewhere) { fs::create_directory_symlink(elsewhere, fixed); },
         false},
        {"dangling symlink",
         [](auto& fixed, auto&) { fs::create_symlink("/nonexistent/velmor", fixed); }, false},
        {"plain file", [](auto& fixed, auto&) { std::fclose(std::fopen(fixed.c_str(), "w")); },
         false},
        // The folder exists but belongs to a different user than the one asking.
        {"folder of another user", [](auto& fixed, auto&) { fs::create_directory(fixed); }, true},
    };
    for (const auto& c : cases) {
        TempDir root;
        // A uid one above the caller's makes the planted folder belong to someone other than the
        // user asked about.
        const uid_t uid = c.foreignOwner ? getuid() + 1 : getuid();
        const auto fixed = root / ("velmor-" + std::to_string(uid));
        const auto elsewhere = root / "elsewhere";
        fs::create_directory(elsewhere);
        chmod(elsewhere.c_str(), 0755);
        c.plant(fixed, elsewhere);

        const auto home = PrivateFallbackHome(root.Path(), uid);
        // A fresh folder must come back instead: not empty, not the planted name, directly under
        // the root, and a real folder with mode 0700.
        ASSERT_FALSE(home.empty()) << c.name;
        EXPECT_NE(home, fixed) << c.name;
        EXPECT_EQ(home.parent_path(), root.Path()) << c.name;
        EXPECT_TRUE(S_ISDIR(ModeOf(home))) << c.name;
        EXPECT_EQ(ModeOf(home) & 07777, 0700u) << c.name;
        EXPECT_EQ(ModeOf(elsewhere) & 07777, 0755u) << c.name;  // a link target stays untouched
    }
}

TEST(FoldersTest, FallbackHomeIsEmptyWhenNothingCanBeMade) {
    TempDir root;
    std::fclose(std::fopen((root / "file").c_str(), "w"));
    // A root that is a file leaves nowhere to make a folder, so an empty path comes back.
    EXPECT_TRUE(PrivateFallbackHome(root / "file", getuid()).empty());
}

}  // namespace
}  // namespace velmor::platform
