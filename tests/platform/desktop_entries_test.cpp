/*
 * Tests desktop-entry parsing, the search for a system monitor application, and two ways of
 * starting programs. ParseDesktopExec is checked on quoting, escapes and field codes.
 * FindSystemMonitor runs over a user data folder, a system data folder and a bin folder of stub
 * scripts, so only programs placed there count as installed. The start tests leave a descriptor
 * open without close-on-exec and have the child list its open files, to show that nothing of the
 * test's is inherited.
 */
#include "platform/desktop_entries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Field codes such as %U, %F and %f are dropped, leaving an empty remainder where one was glued to
// text, and %% becomes one percent. An unknown code, a lone percent, an unclosed quote, or a line
// left with no program yields nullopt.
TEST(ParseDesktopExecTest, SplitsUnquotesAndDropsFieldCodes) {
    const struct {
        const char* exec;
        std::optional<Args> args;
    } cases[] = {
        {"gnome-system-monitor", Args{"gnome-system-monitor"}},
        {"ksysguard %U", Args{"ksysguard"}},
        {"  monitor  --tab=processes\t%F ", Args{"monitor", "--tab=processes"}},
        {R"("/opt/My Tools/mon" "say \"hi\"" 100%%)",
         Args{"/opt/My Tools/mon", R"(say "hi")", "100%"}},
        {"mon --file=%f", Args{"mon", "--file="}},
        {R"(mon "unclosed)", std::nullopt},
        {"mon %z", std::nullopt},
        {"mon %", std::nullopt},
        {"%U", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseDesktopExec(c.exec), c.args) << c.exec;
    }
}

class FindSystemMonitorTest : public ::testing::Test {
  protected:
    // Three stub scripts, executable by their owner, are the only programs the search can find on
    // its path.
    void SetUp() override {
        fs::create_directories(bin_.Path());
        for (const char* program : {"monitor-a", "monitor-b", "monitor-c"}) {
            const fs::path file = bin_.Path() / program;
            std::ofstream(file) << "#!/bin/sh\n";
            fs::permissions(file, fs::perms::owner_all);
        }
    }

    // Writes a desktop entry in `dir`'s applications folder.
    static void Entry(const test::TempDir& dir, const std::string& file, const std::string& keys) {
        // Each entry also carries a desktop action whose Exec names monitor-c, and the expected
        // commands show that the action's Exec is never taken in place of the main group's.
        fs::create_directories(dir.Path() / "applications");
        std::ofstream(dir.Path() / "applications" / file)
            << "[Desktop Entry]\nType=Application\n"
            << keys << "\n[Desktop Action New]\nExec=monitor-c\n";
    }

    std::optional<DesktopApplication> Find(const std::string& desktop = "GNOME") const {
        // The user folder is listed first, so its entry with the same file name overrides the
        // system's.
        return FindSystemMonitor({user_.Path(), system_.Path()}, desktop, bin_.Path().string());
    }

    test::TempDir user_;
    test::TempDir system_;
    test::TempDir bin_;
};

TEST_F(FindSystemMonitorTest, FindsTheFirstShownMonitorWithAnInstalledProgram) {
    EXPECT_FALSE(Find().has_value());

    Entry(system_, "a-editor.desktop", "Name=Editor\nCategories=Utility;\nExec=monitor-a");
    Entry(system_, "b-htop.desktop",
          "Name=Top\nCategories=System;Monitor;\nTerminal=true\nExec=monitor-a");
    Entry(system_, "c-hidden.desktop",
          "Name=Hidden\nCategories=System;Monitor;\nNoDisplay=true\nExec=monitor-a");
    Entry(system_, "d-kde.desktop",
          "Name=KDE monitor\nCategories=System;Monitor;\nOnlyShowIn=KDE;\nExec=monitor-a");
    Entry(system_, "e-missing.desktop",
          "Name=Missing\nCategories=System;Monitor;\nExec=not-installed");
    Entry(system_, "f-monitor.desktop",
          "Name=System Monitor\nName[de]=Systemmonitor\nCategories=GTK;System;Monitor;\n"
          "Exec=monitor-b %U");
    // Editor lacks the Monitor category, Top needs a terminal and none is installed, Hidden has
    // NoDisplay, the KDE entry is limited to KDE, and Missing names an absent program. So the
    // GNOME search lands on f-monitor, with %U dropped and the program resolved to its full path
    // in bin.
    auto found = Find();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, "System Monitor");
    EXPECT_EQ(found->command, Args{(bin_.Path() / "monitor-b").string()});
    // KDE in the colon-separated desktop list lets d-kde, which comes earlier in file order, win.
    found = Find("ubuntu:KDE");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, "KDE monitor");

    // The user's own entry of the same name hides the system's; another of theirs wins.
    Entry(user_, "f-monitor.desktop", "Name=Hidden by the user\nHidden=true");
    // g-other comes after f in file order and is the first monitor left once the user has hidden
    // f.
    Entry(system_, "g-other.desktop", "Name=Other\nCategories=System;Monitor;\nExec=monitor-c");
    found = Find();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, "Other");
}

// With only a console monitor (htop's entry needs a terminal) it is opened in the
// system's terminal emulator, else in xterm, and found only when one is installed.
TEST_F(FindSystemMonitorTest, AConsoleMonitorOpensInAnInstalledTerminal) {
    Entry(system_, "htop.desktop",
          "Name=Htop\nCategories=ConsoleOnly;System;Monitor;\nTerminal=true\n"
          "Exec=monitor-a --tree");
    // Terminal=true needs a terminal program, and the bin folder has none yet.
    EXPECT_FALSE(Find().has_value()) << "no terminal to open it in";

    const auto install = [&](const char* program) {
        const fs::path file = bin_.Path() / program;
        std::ofstream(file) << "#!/bin/sh\n";
        fs::permissions(file, fs::perms::owner_all);
        return file.string();
    };
    const std::string xterm = install("xterm");
    auto found = Find();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, "Htop");
    // The terminal runs with -e, then the monitor's resolved program and its arguments.
    EXPECT_EQ(found->command, (Args{xterm, "-e", (bin_.Path() / "monitor-a").string(), "--tree"}));
    // With x-terminal-emulator installed beside xterm, it is the one chosen.
    const std::string chosen = install("x-terminal-emulator");
    found = Find();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->command.front(), chosen);
}

TEST(StartDetachedProgramTest, StartsTheProgramWithNothingOfOursOpen) {
    const test::TempDir dir;
    const fs::path report = dir / "started";
    // Not close-on-exec, and numbered above what the program's own files take.
    const int opened = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    const int inherited = fcntl(opened, F_DUPFD, 100);
    close(opened);
    ASSERT_GE(inherited, 100);
    // The listing is written under another name and then moved, so the file the test polls appears
    // only when complete.
    const std::string script = "ls /proc/self/fd > " + (dir / "fds").string() + "; mv " +
                               (dir / "fds").string() + " " + report.string();
    ASSERT_TRUE(StartDetachedProgram({"/bin/sh", "-c", script}));
    // The test's copy stays open until the start returns, so it is absent from the child only if
    // the start kept it from being inherited.
    close(inherited);
    std::string fds;
    test::WaitUntil([&] { return !(fds = test::ReadFile(report)).empty(); }, test::kHangLimit,
                    std::chrono::milliseconds(25));
    ASSERT_FALSE(fds.empty()) << "the program never ran";
    // ls lists one descriptor per line, so the number followed by a newline must not appear.
    EXPECT_EQ(fds.find(std::to_string(inherited) + "\n"), std::string::npos) << fds;

    // An absent program and an empty argument list both report failure.
    EXPECT_FALSE(StartDetachedProgram({(dir / "no-such-program").string()}));
    EXPECT_FALSE(StartDetachedProgram({}));
}

// The watched program's end comes through the descriptor with its status, and what
// waits for it holds none of this process's files: it may outlive this process, and a
// socket it kept open would keep a peer's connection alive.
TEST(StartWatchedProgramTest, TellsHowTheProgramEndedAndHoldsNothingOfOurs) {
    const test::TempDir dir;
    const int opened = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    const int inherited = fcntl(opened, F_DUPFD, 100);
    close(opened);
    ASSERT_GE(inherited, 100);
    // The watcher is the program's parent.
    const std::string script = "ls /proc/$PPID/fd > " + (dir / "fds").string() + "; exit 3";
    // The returned descriptor becomes readable when the program ends and then yields its wait
    // status as an int.
    const int exits = StartWatchedProgram({"/bin/sh", "-c", script});
    close(inherited);
    ASSERT_GE(exits, 0);
    // Waits at most the hang limit for the end to come through.
    pollfd ended{exits, POLLIN, 0};
    ASSERT_EQ(
        poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(test::kHangLimit).count())), 1)
        << "the program's end never came";
    int status = 0;
    ASSERT_EQ(read(exits, &status, sizeof status), static_cast<ssize_t>(sizeof status));
    close(exits);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    const std::string fds = test::ReadFile(dir / "fds");
    ASSERT_FALSE(fds.empty());
    EXPECT_EQ(fds.find(std::to_string(inherited) + "\n"), std::string::npos) << fds;

    // A failed start gives -1 instead of a descriptor.
    EXPECT_EQ(StartWatchedProgram({(dir / "no-such-program").string()}), -1);
    EXPECT_EQ(StartWatchedProgram({}), -1);
}

}  // namespace
}  // namespace velmor::platform
