/*
 * Exercises UnpackPackage on packages built in memory by PackageBuilder. The fixture's Unpack
 * writes the bytes to a file, opens it read-only, creates the out folder, unpacks from the
 * descriptor with the given limits and closes the descriptor. The tests check unpacked files and
 * their modes. Forbidden entries must be refused with nothing written outside and no link made.
 * Entry-count and unpacked-size limits must be enforced.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "records/package_unpacker.h"
#include "tests/records/package_builder.h"
#include "tests/support/temp_dir.h"

namespace velmor::update {
namespace {

namespace fs = std::filesystem;
using test::PackageBuilder;
using test::ReadFile;

class PackageUnpackerTest : public ::testing::Test {
  protected:
    // The package in a file of its own, unpacked from that file's descriptor.
    common::Result<void> Unpack(const std::string& package, const UnpackLimits& limits = {}) {
        const fs::path file = dir_ / "package";
        std::ofstream(file, std::ios::binary) << package;
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        // create_directory leaves an existing folder as it is, so tests remove out between runs to
        // start empty.
        fs::create_directory(Out());
        auto result = UnpackPackage(fd, Out(), limits);
        close(fd);
        return result;
    }
    fs::path Out() const { return dir_ / "out"; }
    static unsigned ModeOf(const fs::path& path) {
        struct stat info {};
        stat(path.c_str(), &info);
        // 07777 keeps the set-uid, set-gid and sticky bits, so a granted set-uid bit would show.
        return info.st_mode & 07777;
    }

    test::TempDir dir_;
};

TEST_F(PackageUnpackerTest, UnpacksFilesAndFoldersWithPlainModes) {
    for (const auto format : {PackageBuilder::Format::kTarGz, PackageBuilder::Format::kZip}) {
        fs::remove_all(Out());
        PackageBuilder package(format);
        package.Folder("Velmor Remote")
            .File("Velmor Remote/velmor", "program", 04777)  // set-uid asked, never given
            .File("Velmor Remote/data/notes.txt", "notes", 0666)
            .File("Velmor Remote/private", "p", 0600);
        ASSERT_TRUE(Unpack(package.Bytes()));
        EXPECT_EQ(ReadFile(Out() / "Velmor Remote/velmor"), "program");
        EXPECT_EQ(ReadFile(Out() / "Velmor Remote/data/notes.txt"), "notes");
        // umask can only be read by setting it, so it is set to 0 and put back at once.
        const mode_t mask = umask(0);
        umask(mask);
        // Modes are normalized before the umask applies: 04777 comes out 0755, and both 0666 and
        // 0600 come out 0644; with umask 022, 0755 stays 0755.
        EXPECT_EQ(ModeOf(Out() / "Velmor Remote/velmor"), 0755u & ~mask);
        EXPECT_EQ(ModeOf(Out() / "Velmor Remote/data/notes.txt"), 0644u & ~mask);
        EXPECT_EQ(ModeOf(Out() / "Velmor Remote/private"), 0644u & ~mask);
    }
}

TEST_F(PackageUnpackerTest, RefusesEntriesAPackageMustNotHold) {
    const fs::path outside = dir_ / "outside";
    struct Case {
        const char* name;
        std::string package;
    };
    const Case cases[] = {
        {"parent folder", PackageBuilder().File("Velmor Remote/../../outside", "x").Bytes()},
        {"leading parent", PackageBuilder().File("../outside", "x").Bytes()},
        {"absolute path", PackageBuilder().File(outside.string(), "x").Bytes()},
        {"symbolic link", PackageBuilder().Symlink("Velmor Remote/link", "/etc/passwd").Bytes()},
        {"hard link", PackageBuilder()
                          .File("Velmor Remote/a", "x")
                          .Hardlink("Velmor Remote/b", "Velmor Remote/a")
                          .Bytes()},
        {"fifo", PackageBuilder().Fifo("Velmor Remote/pipe").Bytes()},
        {"zip with a parent folder",
         PackageBuilder(PackageBuilder::Format::kZip).File("../outside", "x").Bytes()},
        {"not an archive", "just some text that is no package"},
    };
    for (const Case& c : cases) {
        fs::remove_all(Out());
        EXPECT_FALSE(Unpack(c.package)) << c.name;
        EXPECT_FALSE(fs::exists(outside)) << c.name;
        EXPECT_FALSE(fs::exists(Out() / "Velmor Remote/link")) << c.name;
    }
}

TEST_F(PackageUnpackerTest, RefusesPackagesOverTheLimits) {
    PackageBuilder many;
    for (int i = 0; i < 4; ++i) {
        many.File("Velmor Remote/f" + std::to_string(i), "x");
    }
    const std::string manyBytes = many.Bytes();
    // The entry limit is inclusive: four files pass with maxEntries 4 and fail with 3.
    EXPECT_TRUE(Unpack(manyBytes, UnpackLimits{.maxEntries = 4}));
    fs::remove_all(Out());
    EXPECT_FALSE(Unpack(manyBytes, UnpackLimits{.maxEntries = 3}));

    // Compressed small, unpacked large.
    const std::string bomb =
        PackageBuilder().File("Velmor Remote/big", std::string(1 << 20, 'a')).Bytes();
    fs::remove_all(Out());
    // 1 MiB of 'a' gzips to a tiny package, so the limit must count unpacked bytes: 524288 refuses
    // it, while exactly 1048576 admits it.
    EXPECT_FALSE(Unpack(bomb, UnpackLimits{.maxTotalBytes = 1 << 19}));
    fs::remove_all(Out());
    EXPECT_TRUE(Unpack(bomb, UnpackLimits{.maxTotalBytes = 1 << 20}));
}

}  // namespace
}  // namespace velmor::update
