#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/folders.h"
#include "tests/support/temp_dir.h"

namespace velmor::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(FoldersTest, FollowXdgVariablesAndFallBackUnderHome) {
    TempDir home;
    ScopedEnv h("HOME", home.Path().c_str());
    {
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
    for (const auto& made : {root / "state", root / "state/Velmor", dir}) {
        struct stat info {};
        ASSERT_EQ(stat(made.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
    EXPECT_TRUE(CreatePrivateDirectories(dir));  // already there
}

TEST(FoldersTest, FailsWhenAParentIsAFile) {
    TempDir root;
    {
        std::FILE* f = std::fopen((root / "file").c_str(), "w");
        std::fclose(f);
    }
    EXPECT_FALSE(CreatePrivateDirectories(root / "file/logs"));
}

}  // namespace
}  // namespace velmor::platform
