/*
 * Tests the unattended password store and its checking, inside the data directory given by
 * AuthTestEnvironment. Setting a password writes a 76-byte file with private modes, and setting an
 * empty one removes that file. Only a complete, well-formed file counts as a stored password, and
 * a store that cannot write reports failure. The fixture reads the stored record under AuthMutex
 * and checks passwords through a newly created manager on every Verify call.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "host/unattended_auth_manager.h"
#include "host/unattended_password.h"
#include "tests/host/auth_test_environment.h"

namespace velmor::sessionauth {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;

class UnattendedPasswordTest : public test::AuthTestEnvironment {
  protected:
    StoredAuth Load() {
        std::lock_guard lock(AuthMutex());
        return LoadStored();
    }

    void WriteAuthFile(const std::string& bytes) {
        fs::create_directories(DataDir());
        std::ofstream(AuthFile(), std::ios::binary) << bytes;
    }

    // Sets up a manager as enabled, with permissions 63 (logged as 0x3F), from the stored salt and
    // verifier. Tests below expect 0 for the stored password and 1 for any other.
    static uint8_t Verify(const StoredAuth& stored, std::string_view password) {
        auto manager = auth::CreateUnattendedAuthManager();
        EXPECT_TRUE(manager->Initialize({true, 63, stored.salt, stored.verifier}));
        return manager->VerifyPassword(password);
    }
};

// Masks to the permission bits only, so the result compares directly with 0600 or 0700.
mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

TEST_F(UnattendedPasswordTest, StoredFileHasLayoutPrivateModesAndFreshSalt) {
    ASSERT_TRUE(SetUnattendedPassword("correct horse"));
    const std::string first = ReadFile(AuthFile());
    // 76 bytes is a 12-byte header, a 32-byte salt and a 32-byte verifier, matching the two 0x20
    // lengths in the header.
    ASSERT_EQ(first.size(), 76u);
    EXPECT_EQ(first.substr(0, 12), std::string("AUTH\x20\0\0\0\x20\0\0\0", 12));
    EXPECT_EQ(ModeOf(AuthFile()), 0600u);
    EXPECT_EQ(ModeOf(DataDir()), 0700u);
    EXPECT_FALSE(fs::exists(AuthFile().string() + ".tmp"));
    EXPECT_TRUE(HasUnattendedPassword());

    // The verifier is what an independent PBKDF2 of the password gives with the salt.
    const StoredAuth stored = Load();
    ASSERT_TRUE(stored.valid);
    EXPECT_EQ(auth::UnattendedAuthManager::DeriveKey("correct horse", stored.salt),
              stored.verifier);

    ASSERT_TRUE(SetUnattendedPassword("correct horse"));
    const std::string second = ReadFile(AuthFile());
    // The salt sits at offset 12 and the verifier at offset 44. Storing the same password again
    // must draw a new salt, and so yield a new verifier.
    EXPECT_NE(first.substr(12, 32), second.substr(12, 32));
    EXPECT_NE(first.substr(44, 32), second.substr(44, 32));
    EXPECT_NE(LogText().find("[AUTH] Unattended password verifier saved and verified."),
              std::string::npos);
}

TEST_F(UnattendedPasswordTest, ManagerAcceptsOnlyTheStoredPassword) {
    ASSERT_TRUE(SetUnattendedPassword("p\xc3\xa4ss word"));
    const StoredAuth stored = Load();
    ASSERT_TRUE(stored.valid);
    EXPECT_EQ(Verify(stored, "p\xc3\xa4ss word"), 0);
    // A trailing space, a change of case and an empty string are each rejected.
    EXPECT_EQ(Verify(stored, "p\xc3\xa4ss word "), 1);
    EXPECT_EQ(Verify(stored, "P\xc3\xa4ss word"), 1);
    EXPECT_EQ(Verify(stored, ""), 1);
    const std::string log = LogText();
    EXPECT_NE(log.find("UnattendedAuthManager initialized (Enabled: true, Permissions: 0x3F)"),
              std::string::npos);
    EXPECT_NE(log.find("UnattendedAuthManager: Authentication failed (Attempt 1 / 5)"),
              std::string::npos);
    EXPECT_NE(log.find("UnattendedAuthManager: Authentication successful"), std::string::npos);
    // The password text must never reach the log.
    EXPECT_EQ(log.find("p\xc3\xa4ss"), std::string::npos);
}

TEST_F(UnattendedPasswordTest, EmptyPasswordRemovesFileAndClearingTwiceSucceeds) {
    ASSERT_TRUE(SetUnattendedPassword("secret"));
    ASSERT_TRUE(SetUnattendedPassword(""));
    EXPECT_FALSE(fs::exists(AuthFile()));
    EXPECT_FALSE(HasUnattendedPassword());
    // Clearing when no file exists still returns true.
    EXPECT_TRUE(SetUnattendedPassword(""));
    EXPECT_NE(LogText().find("[AUTH] Unattended password cleared"), std::string::npos);
}

TEST_F(UnattendedPasswordTest, OnlyACompleteWellFormedFileCounts) {
    const std::string header("AUTH\x20\0\0\0\x20\0\0\0", 12);
    const std::string body(64, '\x5a');
    const struct {
        const char* what;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"complete", header + body, true},
        {"trailing bytes ignored", header + body + "extra", true},
        {"50 bytes", header + body.substr(0, 38), false},
        {"empty", "", false},
        {"salt length 16", std::string("AUTH\x10\0\0\0\x20\0\0\0", 12) + body, false},
        {"verifier length 33", std::string("AUTH\x20\0\0\0\x21\0\0\0", 12) + body, false},
        {"foreign magic", std::string("VLMA\x20\0\0\0\x20\0\0\0", 12) + body, false},
    };
    // Each case overwrites the file before checking. The file counts when its first 76 bytes are
    // well formed, and any bytes after them are ignored; "50 bytes" is 12 + 38, short of 76.
    for (const auto& c : cases) {
        WriteAuthFile(c.bytes);
        EXPECT_EQ(HasUnattendedPassword(), c.valid) << c.what;
    }
    fs::remove(AuthFile());
    EXPECT_FALSE(HasUnattendedPassword());
}

TEST_F(UnattendedPasswordTest, StoreThatCannotWriteFailsAndLeavesNoPassword) {
    // A folder where auth.dat belongs cannot be replaced by the new file.
    fs::create_directories(AuthFile() / "in-the-way");
    EXPECT_FALSE(SetUnattendedPassword("second"));
    EXPECT_FALSE(HasUnattendedPassword());
    // The failed store leaves the blocking directory untouched instead of removing it.
    EXPECT_TRUE(fs::is_directory(AuthFile() / "in-the-way"));
    EXPECT_NE(LogText().find("[AUTH] Could not persist unattended password verifier at '" +
                             AuthFile().string() + "'."),
              std::string::npos);
}

}  // namespace
}  // namespace velmor::sessionauth
