/*
 * Checks LinkDevelopmentLogs, which puts symbolic links named velmor.log and velmor_app.log in the
 * logs folder of a working folder, pointing at a given log file, and DevelopmentLogLinksWanted,
 * which reads kLinkLogsVariable. Each case builds a folder state, compares the returned count with
 * the number of the two names expected to end up linked to the log file, and then inspects the
 * folder. Cases with no folder, a folder that is itself a link, or a folder owned by another user
 * must get no links.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/dev_log_links.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_requirements.h"

namespace velmor::app {
namespace {

namespace fs = std::filesystem;

// symlink_status does not follow the link, so a dangling link still reads back. Anything that is
// not a link, or any error, gives "", which never equals a target.
std::string LinkTarget(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec)) ? fs::read_symlink(path, ec).string() : "";
}

void WriteFile(const fs::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // function returns.
    std::ofstream(path) << text;
}

TEST(DevLogLinksTest, LinksOnlyIntoARealFolderOfTheUserAndReplacesOnlyItsOwnLinks) {
    // The prepare step builds the starting state from both temporary folders, linked is the
    // expected return value, and the check step inspects the result.
    struct Case {
        const char* name;
        std::function<void(const fs::path& work, const fs::path& other)> prepare;
        int linked;
        std::function<void(const fs::path& work, const fs::path& other)> check;
    };
    // No such file needs to exist: the links are allowed to dangle, and only their target text is
    // compared.
    const fs::path logFile = "/state/Velmor/logs/velmor.log";
    const Case cases[] = {
        {"no logs folder", [](auto&, auto&) {}, 0,
         [](const fs::path& work, auto&) { EXPECT_FALSE(fs::exists(work / "logs")); }},
        {"logs is a link to a folder",
         [](const fs::path& work, const fs::path& other) {
             // The logs folder is a link to another folder. The expected count is 0 and that
             // folder must stay empty, so nothing may be written through the link.
             fs::create_directory_symlink(other, work / "logs");
         },
         0, [](auto&, const fs::path& other) { EXPECT_TRUE(fs::is_empty(other)); }},
        {"a real log file stays",
         [](const fs::path& work, auto&) {
             fs::create_directory(work / "logs");
             WriteFile(work / "logs/velmor.log", "kept");
         },
         1,
         [&](const fs::path& work, auto&) {
             EXPECT_FALSE(fs::is_symlink(work / "logs/velmor.log"));
             std::string text;
             std::ifstream(work / "logs/velmor.log") >> text;
             EXPECT_EQ(text, "kept");
             EXPECT_EQ(LinkTarget(work / "logs/velmor_app.log"), logFile.string());
         }},
        {"an old link of ours is renewed, a foreign link stays",
         [](const fs::path& work, auto&) {
             fs::create_directory(work / "logs");
             // A velmor.log link pointing at a velmor.log under another path counts as one of ours
             // and is replaced.
             fs::create_symlink("/old/home/Velmor/logs/velmor.log", work / "logs/velmor.log");
             // velmor_app.log already points at something unrelated, so it must be left in place,
             // and the count is only 1.
             fs::create_symlink("/etc/hostname", work / "logs/velmor_app.log");
         },
         1,
         [&](const fs::path& work, auto&) {
             EXPECT_EQ(LinkTarget(work / "logs/velmor.log"), logFile.string());
             EXPECT_EQ(LinkTarget(work / "logs/velmor_app.log"), "/etc/hostname");
         }},
        {"fresh folder gets both links, twice is the same",
         [](const fs::path& work, auto&) { fs::create_directory(work / "logs"); }, 2,
         [&](const fs::path& work, auto&) {
             EXPECT_EQ(LinkTarget(work / "logs/velmor.log"), logFile.string());
             EXPECT_EQ(LinkTarget(work / "logs/velmor_app.log"), logFile.string());
             // Calling again with both links already in place still returns 2 and changes nothing.
             EXPECT_EQ(LinkDevelopmentLogs(work, logFile), 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh folders for every case, so no case sees what an earlier one made.
        test::TempDir work;
        test::TempDir other;
        c.prepare(work.Path(), other.Path());
        EXPECT_EQ(LinkDevelopmentLogs(work.Path(), logFile), c.linked);
        c.check(work.Path(), other.Path());
    }
}

TEST(DevLogLinksTest, LeavesAFolderOfAnotherUserAlone) {
    test::TempDir work;
    fs::create_directory(work / "logs");
    // The folder gets another owner. Without root, chown fails and the test is skipped instead of
    // failing.
    VELMOR_SKIP_UNLESS(chown((work / "logs").c_str(), 65534, 65534) == 0,
                       "only root can give the folder to another user");
    EXPECT_EQ(LinkDevelopmentLogs(work.Path(), "/state/velmor.log"), 0);
    EXPECT_TRUE(fs::is_empty(work / "logs"));
}

TEST(DevLogLinksTest, OnlyWhenTheDeveloperAsks) {
    const std::pair<const char*, bool> values[] = {
        {nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    for (const auto& [value, wanted] : values) {
        // A null value is reported as unset in the failure message.
        test::ScopedEnv env(kLinkLogsVariable, value);
        EXPECT_EQ(DevelopmentLogLinksWanted(), wanted) << (value ? value : "unset");
    }
}

}  // namespace
}  // namespace velmor::app
