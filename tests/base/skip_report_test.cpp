#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/build_tree_path.h"
#include "tests/support/hang_limit.h"
#include "tests/support/pulse_audio_server.h"
#include "tests/support/temp_dir.h"

namespace velmor::test {
namespace {

constexpr auto kLimit = kHangLimit;

// Run only by the test below, in a child of this program, to have GoogleTest itself
// write the report of a skip.
TEST(SkipReportTest, DISABLED_SkipsWithItsReason) {
    GTEST_SKIP() << "Xvfb could not be started";
}

// Has this program's skipping test written in an XML report to `report`: run, or,
// without `run`, left out as a disabled test is.
bool WriteReport(const std::filesystem::path& report, bool run) {
    std::vector<std::string> argv = {"env", "GTEST_OUTPUT=xml:" + report.string(),
                                     std::filesystem::read_symlink("/proc/self/exe").string(),
                                     "--gtest_filter=SkipReportTest.DISABLED_SkipsWithItsReason"};
    if (run) {
        argv.push_back("--gtest_also_run_disabled_tests");
    }
    return RunProgram(argv, kLimit);
}

// Runs the skip report over the folders of `reports`, with `allowed` as the list of
// allowed skips when it is not empty; its output lands in `output`.
bool RunReport(const std::vector<std::filesystem::path>& reports, const std::string& allowed,
               const std::filesystem::path& output) {
    std::string command = std::string("python3 ") + InBuildTree(VELMOR_SKIP_REPORT_SCRIPT);
    for (const auto& folder : reports) {
        command += " '" + folder.string() + "'";
    }
    if (!allowed.empty()) {
        command += " --allowed '" + allowed + "'";
    }
    return RunProgram({"sh", "-c", command + " > '" + output.string() + "'"}, kLimit);
}

TEST(SkipReportTest, ListsEverySkipWithItsReasonAndFailsOnOneNotAllowed) {
    TempDir dir;
    const auto reports = dir / "reports";
    ASSERT_TRUE(WriteReport(reports / "run.xml", true));
    // A report beside it where the test was not run names no skip.
    ASSERT_TRUE(WriteReport(reports / "left-out.xml", false));
    const std::string skipped = "SkipReportTest.DISABLED_SkipsWithItsReason";

    ASSERT_TRUE(RunReport({reports}, "", dir / "listed"));
    EXPECT_EQ(ReadFile(dir / "listed"),
              "== skipped tests: 1\n  " + skipped + ": Xvfb could not be started\n");

    const struct {
        const char* name;
        std::string allowed;
        bool passes;
        const char* says;
    } cases[] = {
        {"allowed", skipped + "  no X server on CI\n", true, ""},
        {"another allowed", "# comment\nOtherTest.Runs  reason\n", false, "does not allow it to"},
        {"allowed without a reason", skipped + "\n", false, "has no reason"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir / "allowed") << c.allowed;
        EXPECT_EQ(RunReport({reports}, (dir / "allowed").string(), dir / "out"), c.passes);
        const std::string out = ReadFile(dir / "out");
        EXPECT_NE(out.find(skipped + ": Xvfb could not be started"), std::string::npos) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
}

// CI runs tests in two trees, each writing its reports to its own folder; a tree whose
// phase never ran has none.
TEST(SkipReportTest, ASkipInAnyFolderGivenCountsAndAMissingFolderHoldsNone) {
    TempDir dir;
    ASSERT_TRUE(WriteReport(dir / "first" / "left-out.xml", false));
    ASSERT_TRUE(WriteReport(dir / "second" / "run.xml", true));
    std::ofstream(dir / "allowed") << "OtherTest.Runs  reason\n";

    EXPECT_FALSE(RunReport({dir / "first", dir / "never-made", dir / "second"},
                           (dir / "allowed").string(), dir / "out"));
    const std::string out = ReadFile(dir / "out");
    EXPECT_NE(out.find("== skipped tests: 1\n  SkipReportTest.DISABLED_SkipsWithItsReason: "
                       "Xvfb could not be started\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("does not allow it to"), std::string::npos) << out;
}

}  // namespace
}  // namespace velmor::test
