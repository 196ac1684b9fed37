#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "records/autostart_entry.h"
#include "records/login_item.h"
#include "records/user_systemd.h"
#include "records/user_unit.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_audio_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_requirements.h"
#include "tests/support/wait_until.h"

namespace velmor::installer {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;

fs::path EntryFile(const test::TempHome& home) {
    return home.Path() / ".config/autostart/com.velmor.remote.desktop";
}

fs::path UnitFile(const test::TempHome& home) {
    return home.Path() / ".config/systemd/user/com.velmor.remote.service";
}

fs::path UnitLink(const test::TempHome& home) {
    return home.Path() /
           ".config/systemd/user/graphical-session.target.wants/com.velmor.remote.service";
}

// systemd's own reading of a user unit: true when it loads, is well formed and its
// ExecStart names an executable file. The test's home holds the runtime folder it needs.
bool SystemdAccepts(const fs::path& unit) {
    return test::RunProgram({"systemd-analyze", "verify", "--user", unit.string()},
                            test::kHangLimit);
}

// The entry as a desktop session reads it: GLib's desktop-entry loader, which refuses
// an entry whose Exec does not parse or names no executable file.
class SessionView {
  public:
    explicit SessionView(const fs::path& entry)
        : info_(g_desktop_app_info_new_from_filename(entry.c_str())) {}
    ~SessionView() {
        if (info_ != nullptr) {
            g_object_unref(info_);
        }
    }
    SessionView(const SessionView&) = delete;
    SessionView& operator=(const SessionView&) = delete;

    bool Loaded() const { return info_ != nullptr; }
    std::string Name() const { return g_app_info_get_name(G_APP_INFO(info_)); }
    bool AutostartEnabled() const {
        return g_desktop_app_info_get_boolean(info_, "X-GNOME-Autostart-enabled");
    }
    // Starts the entry's command the way the session does at login.
    bool Launch() const {
        GError* error = nullptr;
        const bool launched = g_app_info_launch(G_APP_INFO(info_), nullptr, nullptr, &error);
        if (error != nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        return launched;
    }

  private:
    GDesktopAppInfo* info_;
};

// The Exec key as any desktop-entry reader splits it: the string value unescaped,
// "%%" field codes expanded, then the quoting rules applied.
std::vector<std::string> ExecArguments(const fs::path& entry) {
    GKeyFile* file = g_key_file_new();
    std::vector<std::string> arguments;
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        std::string expanded;
        for (const char* c = exec; c != nullptr && *c != 0; ++c) {
            expanded += *c;
            if (c[0] == '%' && c[1] == '%') {
                ++c;
            }
        }
        gchar** argv = nullptr;
        if (g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) {
            for (gchar** argument = argv; *argument != nullptr; ++argument) {
                arguments.emplace_back(*argument);
            }
            g_strfreev(argv);
        }
        g_free(exec);
    }
    g_key_file_free(file);
    return arguments;
}

bool WaitForFile(const fs::path& file) {
    return test::WaitUntil([&] { return fs::exists(file); });
}

class LoginItemTest : public ::testing::Test {
  protected:
    test::TempHome home_;
    // GLib would otherwise look for a session bus to announce the launch on.
    test::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
};

TEST_F(LoginItemTest, InstallDetectAndUninstall) {
    test::LogCapture log;
    EXPECT_EQ(DetectExecutionMode(), ExecutionMode::kStandalone);

    std::wstring message = L"untouched";
    ASSERT_TRUE(RunInstall(message));
    EXPECT_EQ(message, L"untouched");
    EXPECT_EQ(AutostartEntryPath(), EntryFile(home_));
    EXPECT_EQ(DetectExecutionMode(), ExecutionMode::kAutostartInstalled);
    EXPECT_TRUE(
        log.WaitFor("[SETUP] Autostart entry installed at '" + EntryFile(home_).string() + "'."));

    SessionView session(EntryFile(home_));
    ASSERT_TRUE(session.Loaded());
    EXPECT_EQ(session.Name(), "Velmor Remote");
    EXPECT_EQ(ExecArguments(EntryFile(home_)),
              std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()});
    EXPECT_TRUE(session.AutostartEnabled());
    struct stat info {};
    ASSERT_EQ(stat(EntryFile(home_).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::string first = ReadFile(EntryFile(home_));
    ASSERT_TRUE(RunInstall(message));  // again: the same entry, rewritten
    EXPECT_EQ(ReadFile(EntryFile(home_)), first);
    const auto files = fs::directory_iterator(EntryFile(home_).parent_path());
    EXPECT_EQ(std::distance(fs::begin(files), fs::end(files)), 1);  // no temporary left

    ASSERT_TRUE(RunUninstall(message));
    EXPECT_EQ(message, L"untouched");
    EXPECT_EQ(DetectExecutionMode(), ExecutionMode::kStandalone);
    EXPECT_TRUE(log.WaitFor("[SETUP] Autostart entry removed."));
    EXPECT_TRUE(RunUninstall(message));  // nothing left to remove is still success
}

TEST_F(LoginItemTest, ProgramsAtAwkwardPathsAreStartedAsThemselves) {
    const char* folders[] = {
        "plain",       "with space",  "double\"quote", "single'quote",        "dollar$HOME",
        "back\\slash", "percent%u%%", "tick`id`",      "semi;colon&and|pipe", "glob*?[x]",
        "#hash~",      "Büro-日本",   "lt<gt>(paren)",
    };
    test::TempDir dir;
    for (const std::string folder : folders) {
        SCOPED_TRACE(folder);
        const fs::path program = dir / folder / "start me";
        // One marker per program, written whole before it appears under its name.
        const fs::path marker = dir / ("ran-" + std::to_string(std::hash<std::string>{}(folder)));
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$0\" > '" << marker.string()
                               << ".tmp' && mv '" << marker.string() << ".tmp' '" << marker.string()
                               << "'\n";
        fs::permissions(program, fs::perms::owner_all);

        std::wstring message;
        ASSERT_TRUE(InstallLoginItemFor(program, LoginItemKind::kAutostartEntry, message));
        EXPECT_EQ(ExecArguments(EntryFile(home_)), std::vector<std::string>{program.string()})
            << ReadFile(EntryFile(home_));
        if (folder.find('%') != std::string::npos) {
            // GLib's loader looks for the program before expanding "%%", so a GNOME
            // session cannot start a program whose path holds a '%'.
            continue;
        }
        SessionView session(EntryFile(home_));
        ASSERT_TRUE(session.Loaded()) << ReadFile(EntryFile(home_));
        ASSERT_TRUE(session.Launch());
        ASSERT_TRUE(WaitForFile(marker));
        EXPECT_EQ(ReadFile(marker), program.string());
    }
}

TEST_F(LoginItemTest, RefusesPathsAnEntryCannotHold) {
    const std::string paths[] = {
        "",
        "/opt/velmor\n/evil",
        "/opt/velmor\r",
        "/opt/vel\tmor",
        "/opt/vel\x7Fmor",
        "/opt/\xFF\xFEvelmor",
    };
    for (const std::string& path : paths) {
        EXPECT_FALSE(FormatAutostartEntry(path)) << path;
        std::wstring message;
        EXPECT_FALSE(InstallLoginItemFor(path, LoginItemKind::kAutostartEntry, message)) << path;
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(DetectExecutionMode(), ExecutionMode::kStandalone);
    }
}

TEST_F(LoginItemTest, ReportsTheSystemsReasonWhenTheEntryCannotBeWrittenOrRemoved) {
    // Files and folders in the way stop root as well as anyone.
    fs::create_directories(home_.Path() / ".config");
    std::ofstream(home_.Path() / ".config/autostart") << "a file, not a folder";
    std::wstring message;
    EXPECT_FALSE(RunInstall(message));
    EXPECT_EQ(message, L"File exists");
    EXPECT_EQ(DetectExecutionMode(), ExecutionMode::kStandalone);

    fs::remove(home_.Path() / ".config/autostart");
    fs::create_directories(EntryFile(home_) / "something inside");
    message.clear();
    EXPECT_FALSE(RunUninstall(message));
    EXPECT_EQ(message, L"Directory not empty");
}

// This test's session has no systemd user manager (its runtime folder is new), so the
// unit is written and enabled but cannot be started now: installed all the same.
TEST_F(LoginItemTest, UserUnitAndAutostartEntryReplaceEachOtherAndUninstallRemovesBoth) {
    VELMOR_SKIP_UNLESS(test::RunProgram({"systemd-analyze", "--version"}, test::kHangLimit),
                       "systemd-analyze (package systemd) is not installed");
    test::LogCapture log;
    EXPECT_EQ(SessionLoginItemKind(), LoginItemKind::kAutostartEntry);
    const fs::path program = fs::read_symlink("/proc/self/exe");
    std::wstring message;
    ASSERT_TRUE(InstallLoginItemFor(program, LoginItemKind::kAutostartEntry, message));

    EXPECT_FALSE(InstallLoginItemFor(program, LoginItemKind::kUserUnit, message));
    EXPECT_EQ(message, L"Velmor will start at your next login, but could not be started now.");
    EXPECT_TRUE(
        log.WaitFor("[SETUP] systemd user unit written but 'systemctl --user start' failed."));
    EXPECT_EQ(UserUnitPath(), UnitFile(home_));
    EXPECT_EQ(DetectExecutionMode(), ExecutionMode::kUserUnitInstalled);
    EXPECT_FALSE(fs::exists(EntryFile(home_))) << "the session would start a second copy";
    EXPECT_EQ(fs::read_symlink(UnitLink(home_)), UnitFile(home_));
    const std::string unit = ReadFile(UnitFile(home_));
    for (const char* line :
         {"ExecStart=\"", "Restart=on-failure\n", "PartOf=graphical-session.target\n",
          "WantedBy=graphical-session.target\n"}) {
        EXPECT_NE(unit.find(line), std::string::npos) << line << " in\n" << unit;
    }
    EXPECT_TRUE(SystemdAccepts(UnitFile(home_))) << unit;

    message = L"untouched";
    ASSERT_TRUE(InstallLoginItemFor(program, LoginItemKind::kAutostartEntry, message));
    EXPECT_EQ(message, L"untouched");
    EXPECT_EQ(DetectExecutionMode(), ExecutionMode::kAutostartInstalled);
    EXPECT_FALSE(fs::exists(UnitFile(home_)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(UnitLink(home_))));

    EXPECT_FALSE(InstallLoginItemFor(program, LoginItemKind::kUserUnit, message));
    ASSERT_TRUE(RunUninstall(message));
    EXPECT_TRUE(log.WaitFor("[SETUP] systemd user unit removed."));
    EXPECT_EQ(DetectExecutionMode(), ExecutionMode::kStandalone);
    EXPECT_FALSE(fs::exists(fs::symlink_status(UnitLink(home_))));
    EXPECT_FALSE(fs::exists(EntryFile(home_)));
}

// systemd reads the unit's ExecStart as the program's own path; a path systemd would
// refuse to run is refused when the unit is made.
TEST_F(LoginItemTest, UserUnitNamesProgramsAtAwkwardPaths) {
    VELMOR_SKIP_UNLESS(test::RunProgram({"systemd-analyze", "--version"}, test::kHangLimit),
                       "systemd-analyze (package systemd) is not installed");
    const char* folders[] = {"with space", "dollar$HOME", "percent%u%%", "semi;colon",
                             "tick`id`",   "#hash~(x)",   "Büro-日本"};
    test::TempDir dir;
    for (const std::string folder : folders) {
        SCOPED_TRACE(folder);
        const fs::path program = dir / folder / "start me";
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\n";
        fs::permissions(program, fs::perms::owner_all);
        const auto unit = FormatUserUnit(program.string());
        ASSERT_TRUE(unit);
        const fs::path file = dir / "check.service";
        std::ofstream(file) << *unit;
        EXPECT_TRUE(SystemdAccepts(file)) << *unit;
    }
    for (const std::string path : {"", "relative/velmor", "/opt/velmor\n/evil", "/opt/\xFFvelmor",
                                   "/opt/double\"quote", "/opt/single'quote", "/opt/back\\slash"}) {
        EXPECT_FALSE(FormatUserUnit(path)) << path;
        std::wstring message;
        EXPECT_FALSE(InstallLoginItemFor(path, LoginItemKind::kUserUnit, message)) << path;
        EXPECT_FALSE(message.empty());
    }
    EXPECT_EQ(DetectExecutionMode(), ExecutionMode::kStandalone);
}

// Runs only on a machine booted with systemd (/run/systemd/system): elsewhere, as on the
// project's build machines, `systemd --user` refuses to start, and this test skips (the
// one skip .ci/allowed-skips lets CI pass with).
TEST_F(LoginItemTest, UnderAUserManagerTheProgramStartsAtOnceAndAgainAfterAFailure) {
    VELMOR_SKIP_UNLESS(fs::exists("/run/systemd/system"),
                       "not booted with systemd, so no systemd user manager can run here");
    test::ChildProcess manager;
    ASSERT_TRUE(manager.Start({"systemd", "--user"}));
    ASSERT_TRUE(WaitForFile(platform::RuntimeDir() / "systemd/private"));
    ASSERT_EQ(SessionLoginItemKind(), LoginItemKind::kUserUnit);

    // Fails on its first start, then stays up: the manager must start it twice.
    test::TempDir dir;
    const fs::path program = dir / "program";
    const fs::path runs = dir / "runs";
    std::ofstream(program) << "#!/bin/sh\necho run >> '" << runs.string() << "'\n"
                           << "[ \"$(wc -l < '" << runs.string() << "')\" -ge 2 ] || exit 1\n"
                           << "exec sleep 60\n";
    fs::permissions(program, fs::perms::owner_all);
    std::wstring message;
    ASSERT_TRUE(InstallLoginItemFor(program, LoginItemKind::kUserUnit, message));
    test::WaitUntil([&] { return ReadFile(runs).size() >= std::string("run\nrun\n").size(); },
                    test::kHangLimit, std::chrono::milliseconds(50));
    EXPECT_EQ(ReadFile(runs), "run\nrun\n");
    EXPECT_TRUE(RunUserSystemctl({"stop", "com.velmor.remote.service"}));
    EXPECT_TRUE(RunUninstall(message));
    manager.Stop();
}

}  // namespace
}  // namespace velmor::installer
