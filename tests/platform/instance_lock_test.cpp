#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "platform/folders.h"
#include "platform/instance_lock.h"
#include "tests/support/temp_dir.h"

namespace velmor::platform {
namespace {

using Outcome = InstanceLock::Outcome;

TEST(InstanceLockTest, OneHolderAtATimeUntilItLetsGo) {
    test::TempDir dir;
    const auto file = dir / "app.lock";
    std::optional<InstanceLock> first;
    ASSERT_EQ(InstanceLock::Take(file, first), Outcome::kTaken);
    // A second open of the file is another copy, even inside this process.
    std::optional<InstanceLock> second;
    EXPECT_EQ(InstanceLock::Take(file, second), Outcome::kHeldElsewhere);
    EXPECT_FALSE(second.has_value());

    // Moving the lock keeps it held.
    std::optional<InstanceLock> moved(std::move(first));
    first.reset();
    EXPECT_EQ(InstanceLock::Take(file, second), Outcome::kHeldElsewhere);

    moved.reset();
    EXPECT_EQ(InstanceLock::Take(file, second), Outcome::kTaken);
}

// A copy that is killed leaves no lock behind.
TEST(InstanceLockTest, AKilledHolderReleasesIt) {
    test::TempDir dir;
    const auto file = dir / "app.lock";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::optional<InstanceLock> held;
        const char taken = InstanceLock::Take(file, held) == Outcome::kTaken ? 1 : 0;
        (void)!write(ready[1], &taken, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char taken = 0;
    ASSERT_EQ(read(ready[0], &taken, 1), 1);
    close(ready[0]);
    ASSERT_EQ(taken, 1);
    std::optional<InstanceLock> lock;
    EXPECT_EQ(InstanceLock::Take(file, lock), Outcome::kHeldElsewhere);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(InstanceLock::Take(file, lock), Outcome::kTaken);
}

// Someone who plants a link where the lock file goes gets no say over which file the
// application opens, and the link's target stays untouched.
TEST(InstanceLockTest, RefusesALinkInPlaceOfTheFile) {
    test::TempDir dir;
    const auto target = dir / "elsewhere";
    std::filesystem::create_symlink(target, dir / "app.lock");
    std::optional<InstanceLock> lock;
    EXPECT_EQ(InstanceLock::Take(dir / "app.lock", lock), Outcome::kUnavailable);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(InstanceLock::Take(dir / "missing/app.lock", lock), Outcome::kUnavailable);
}

TEST(InstanceLockTest, WithoutARuntimeFolderTheLockLivesInThePrivateUserFolder) {
    test::TempDir tmp;
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    test::ScopedEnv tmpdir("TMPDIR", tmp.Path().c_str());
    EXPECT_EQ(RuntimeDir(), PrivateFallbackHome(tmp.Path(), getuid()));
    EXPECT_NE(RuntimeDir(), tmp.Path());
    test::ScopedEnv set("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(RuntimeDir(), "/run/user/4242");
}

}  // namespace
}  // namespace velmor::platform
