#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/atomic_file.h"
#include "tests/support/temp_dir.h"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;

size_t EntriesIn(const fs::path& dir) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) {
        ++count;
    }
    return count;
}

// A write killed between creating its temporary file and the rename leaves the
// temporary behind; the next run's first write of that file removes it, and only it.
TEST(AtomicFileTest, FirstWriteRemovesLeftoversOfInterruptedWritesOnly) {
    TempDir dir;
    const auto path = dir / "Velmor/devices.dat";
    fs::create_directories(path.parent_path());
    const char* leftovers[] = {"devices.dat.a1B2c3", "devices.dat.ZZZZZZ"};
    const char* kept[] = {"devices.dat.bak", "devices.dat.a1B2c3d", "devices.dat.a1-2c3",
                          "other.dat.a1B2c3", "devices.datXa1B2c3"};
    for (const char* name : leftovers) {
        std::ofstream(path.parent_path() / name) << "half written";
    }
    for (const char* name : kept) {
        std::ofstream(path.parent_path() / name) << "not ours to remove";
    }
    fs::create_directory(path.parent_path() / "devices.dat.Q1w2e3");  // not a file

    ASSERT_TRUE(WriteFileAtomically(path, "whole"));
    for (const char* name : leftovers) {
        EXPECT_FALSE(fs::exists(path.parent_path() / name)) << name;
    }
    for (const char* name : kept) {
        EXPECT_TRUE(fs::exists(path.parent_path() / name)) << name;
    }
    EXPECT_TRUE(fs::is_directory(path.parent_path() / "devices.dat.Q1w2e3"));
    EXPECT_EQ(ReadFile(path), "whole");
}

// At start-up, the folder sweep removes every store's leftovers, whether or not the
// store itself exists yet, and keeps everything not named like one.
TEST(AtomicFileTest, FolderSweepRemovesLeftoversOfEveryStoreOnly) {
    TempDir dir;
    const char* leftovers[] = {"settings.dat.a1B2c3", "connection_history.txt.ZZZZZZ",
                               "defaults.conf.000000"};
    const char* kept[] = {"settings.dat",    "velmor.log",         "notes.a1B2c3",
                          ".dat.a1B2c3",     "settings.dat.a1B2c", "settings.dat.a1_2c3",
                          "settings..a1B2c3"};
    for (const char* name : leftovers) {
        std::ofstream(dir / name) << "half written";
    }
    for (const char* name : kept) {
        std::ofstream(dir / name) << "not ours to remove";
    }
    fs::create_directory(dir / "devices.dat.Q1w2e3");  // not a file

    RemoveInterruptedWritesIn(dir.Path());
    for (const char* name : leftovers) {
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    }
    for (const char* name : kept) {
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    }
    EXPECT_TRUE(fs::is_directory(dir / "devices.dat.Q1w2e3"));
}

TEST(AtomicFileTest, ReplacesWholeContentsPrivately) {
    TempDir dir;
    const auto path = dir / "Velmor/settings.dat";
    ASSERT_TRUE(WriteFileAtomically(path, std::string("long old contents\0with a zero", 29)));
    ASSERT_TRUE(WriteFileAtomically(path, "new"));
    EXPECT_EQ(ReadFile(path), "new");
    ASSERT_TRUE(WriteFileAtomically(path, ""));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);

    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(EntriesIn(dir / "Velmor"), 1u);  // no temporary file left behind
    EXPECT_EQ(fs::status(dir / "Velmor").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(AtomicFileTest, FailureLeavesOldFileAndNoLeftovers) {
    TempDir dir;
    EXPECT_FALSE(WriteFileAtomically("", "x"));
    std::fclose(std::fopen((dir / "file").c_str(), "w"));
    EXPECT_FALSE(WriteFileAtomically(dir / "file/below", "x"));  // no folder can be made
    fs::remove(dir / "file");

    // A folder in the way cannot be replaced by a file; what is inside it survives.
    fs::create_directory(dir / "in-the-way");
    ASSERT_TRUE(WriteFileAtomically(dir / "in-the-way/keep", "kept"));
    EXPECT_FALSE(WriteFileAtomically(dir / "in-the-way", "x"));
    EXPECT_EQ(ReadFile(dir / "in-the-way/keep"), "kept");
    EXPECT_EQ(EntriesIn(dir.Path()), 1u);
}

}  // namespace
}  // namespace velmor::platform
