/*
 * Tests DeviceIdentityManager: nine-digit device IDs made of an eight-digit base plus a Luhn check
 * digit, how they are formatted and parsed, and the identity derived from the 32-byte device.key
 * in a temporary home's data folder. Static helpers are called directly. The identity tests
 * prepare a key file (or none) under a TempHome, call Initialize, and count the lines that
 * LogFileCapture collected.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/device_identity.h"
#include "tests/support/log_file_capture.h"
#include "tests/support/temp_home.h"

namespace velmor::identity {
namespace {

namespace fs = std::filesystem;
using test::CountOf;
using test::LogFileCapture;
using test::ReadFile;
using test::TempHome;

using Manager = DeviceIdentityManager;

// The data folder must exist before the stream opens, since an ofstream does not create
// directories.
void WriteKeyFile(const TempHome& home, const std::string& bytes) {
    fs::create_directories(home.AppData());
    std::ofstream(home.AppData() / "device.key", std::ios::binary) << bytes;
}

// Predictable key content, byte i holding i, so a replaced file is easy to tell apart.
std::string Bytes(size_t count) {
    std::string bytes;
    for (size_t i = 0; i < count; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    return bytes;
}

// Worked check digit: for 12345678, doubling every second digit from the right starting with the 8
// gives 7+7+3+5+8+3+4+1 = 38, so the digit is 2 and the ID is 123456782.
TEST(DeviceIdTest, LuhnDigitAndChecksum) {
    const struct {
        uint32_t base;
        uint32_t digit;
    } digits[] = {{12345678, 2}, {10000000, 9}, {99999999, 8}, {0, 0}, {7, 5}, {40480486, 6}};
    for (const auto& c : digits) {
        EXPECT_EQ(Manager::GenerateLuhnChecksum(c.base), c.digit) << c.base;
    }

    // Zero passes the bare Luhn sum yet is rejected, as are eight- and ten-digit values, so
    // validation checks more than the digit sum.
    const struct {
        uint32_t id;
        bool valid;
    } ids[] = {{123456782, true}, {100000009, true}, {999999998, true},   {123456783, false},
               {99999999, false}, {12345678, false}, {1000000000, false}, {1000000009, false},
               {0, false},        {404804866, true}};
    for (const auto& c : ids) {
        EXPECT_EQ(Manager::ValidateChecksum(c.id), c.valid) << c.id;
    }
}

// IDs below 100000000 are zero-padded to nine digits before grouping.
TEST(DeviceIdTest, FormatsThreeGroupsOfThree) {
    const struct {
        uint32_t id;
        const char* text;
    } cases[] = {{123456782, "123 456 782"},
                 {100000009, "100 000 009"},
                 {5, "000 000 005"},
                 {999999998, "999 999 998"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Manager::FormatDeviceId(c.id), c.text);
    }
}

// Every non-digit is dropped first. The count of nine digits is checked before the Luhn digit, so
// a twenty-digit string gives the count error, and a leading zero counts as a digit.
TEST(DeviceIdTest, ParsesDigitsOutOfAnyText) {
    constexpr const char* kNineDigits = "Device ID must contain exactly 9 digits";
    constexpr const char* kLuhn = "Invalid Device ID Luhn checksum";
    const struct {
        const char* text;
        uint32_t id;  // 0 when an error is expected
        const char* error;
    } cases[] = {
        {"123456782", 123456782, nullptr},
        {"123 456 782", 123456782, nullptr},
        {"123-456-782", 123456782, nullptr},
        {" id:100.000.009\n", 100000009, nullptr},
        {"123456783", 0, kLuhn},
        {"012345678", 0, kLuhn},
        {"12345678", 0, kNineDigits},
        {"1234567890", 0, kNineDigits},
        {"99999999999999999999", 0, kNineDigits},
        {"", 0, kNineDigits},
        {"abc", 0, kNineDigits},
    };
    for (const auto& c : cases) {
        const auto parsed = Manager::ParseDeviceId(c.text);
        if (c.error == nullptr) {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(*parsed, c.id) << c.text;
        } else {
            ASSERT_FALSE(parsed) << c.text;
            // Every rejection shares this code and category; only the message tells the two cases
            // apart.
            EXPECT_EQ(parsed.error().code, common::ErrorCode::kInvalidArgument);
            EXPECT_EQ(parsed.error().category, common::ErrorCategory::kGeneral);
            EXPECT_EQ(parsed.error().message, c.error) << c.text;
        }
    }
}

TEST(DeviceIdentityTest, KnownKeyGivesKnownIdentity) {
    TempHome home;
    WriteKeyFile(home, std::string(32, '\0'));
    LogFileCapture log;
    auto manager = CreateDeviceIdentityManager();
    ASSERT_TRUE(manager->Initialize(L""));

    // SHA-256 of 32 zero bytes begins 66 68 7A AD: 0xAD7A6866 mod 90000000 + 10000000.
    const DeviceIdentity& identity = manager->GetIdentity();
    // The eight-digit base 40480486 gets Luhn digit 6, as in the table above, giving 404804866.
    EXPECT_EQ(identity.deviceId, 404804866u);
    EXPECT_EQ(manager->GetFormattedId(), "404 804 866");
    // The fingerprint is the digest's first 16 bytes as colon-separated uppercase hex.
    EXPECT_EQ(manager->GetFingerprint(), "66:68:7A:AD:F8:62:BD:77:6C:8F:C1:8B:8E:9F:8E:20");
    EXPECT_EQ(identity.digest[31], 0x25);
    EXPECT_EQ(identity.deviceKey, DeviceIdentity{}.deviceKey);

    const std::string lines = log.Finish();
    EXPECT_EQ(CountOf(lines,
                      "DeviceIdentity initialized (Device ID: 404 804 866, Fingerprint: "
                      "66:68:7A:AD:F8:62:BD:77:6C:8F:C1:8B:8E:9F:8E:20)"),
              1u)
        << lines;
    // A valid existing key file is used as it is, without generating a new one.
    EXPECT_EQ(CountOf(lines, "generated a new device key"), 0u);

    // After Reset the ID is 0 and the formatted form is empty.
    manager->Reset();
    EXPECT_EQ(manager->GetIdentity().deviceId, 0u);
    EXPECT_TRUE(manager->GetFormattedId().empty());
}

// With no key file, the first Initialize generates a key and writes exactly its 32 bytes. The
// second manager reads that file back, derives the same ID and fingerprint, and leaves both the
// file and the owner-only folder permissions as they are.
TEST(DeviceIdentityTest, NewKeyIsStoredAndGivesTheSameIdNextTime) {
    TempHome home;
    LogFileCapture log;
    auto first = CreateDeviceIdentityManager();
    ASSERT_TRUE(first->Initialize());
    const std::string key = ReadFile(home.AppData() / "device.key");
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(key, std::string(first->GetIdentity().deviceKey.begin(),
                               first->GetIdentity().deviceKey.end()));

    auto second = CreateDeviceIdentityManager();
    ASSERT_TRUE(second->Initialize());
    EXPECT_TRUE(Manager::ValidateChecksum(first->GetIdentity().deviceId));
    EXPECT_EQ(second->GetIdentity().deviceId, first->GetIdentity().deviceId);
    EXPECT_EQ(second->GetFingerprint(), first->GetFingerprint());
    EXPECT_EQ(ReadFile(home.AppData() / "device.key"), key);
    EXPECT_EQ(fs::status(home.AppData()).permissions() & fs::perms::all, fs::perms::owner_all);

    const std::string lines = log.Finish();
    EXPECT_EQ(CountOf(lines, "DeviceIdentity: generated a new device key and stored it."), 1u);
    EXPECT_EQ(CountOf(lines, "DeviceIdentity initialized (Device ID: "), 2u);
}

TEST(DeviceIdentityTest, ShortKeyFileIsReplacedAndLongOneKeepsItsFirst32Bytes) {
    {
        TempHome home;
        // A 31-byte file is too short to be a key, so a new random key replaces it.
        WriteKeyFile(home, Bytes(31));
        auto manager = CreateDeviceIdentityManager();
        ASSERT_TRUE(manager->Initialize());
        const std::string key = ReadFile(home.AppData() / "device.key");
        ASSERT_EQ(key.size(), 32u);
        EXPECT_NE(key.substr(0, 31), Bytes(31));  // 2^-248 chance of a false failure
    }
    {
        TempHome home;
        // A key file longer than 32 bytes is kept unchanged; only its first 32 bytes feed the
        // digest.
        WriteKeyFile(home, Bytes(40));
        auto manager = CreateDeviceIdentityManager();
        ASSERT_TRUE(manager->Initialize());
        EXPECT_EQ(manager->GetIdentity().deviceId, 813041639u);
        EXPECT_EQ(ReadFile(home.AppData() / "device.key"), Bytes(40));  // not rewritten
    }
}

// A regular file takes the data folder's path, so neither the folder nor the key can be created.
// Initialize still succeeds with the generated key held in memory and logs exactly one warning.
TEST(DeviceIdentityTest, KeyThatCannotBeStoredIsUsedAndWarned) {
    TempHome home;
    // A file where the data folder should be: nothing can be created there.
    fs::create_directories(home.AppData().parent_path());
    std::ofstream(home.AppData()) << "not a folder";
    LogFileCapture log;
    auto manager = CreateDeviceIdentityManager();
    ASSERT_TRUE(manager->Initialize());
    EXPECT_TRUE(Manager::ValidateChecksum(manager->GetIdentity().deviceId));
    const std::string lines = log.Finish();
    EXPECT_EQ(CountOf(lines, "[warning] ["), 1u) << lines;
    EXPECT_EQ(CountOf(lines, "DeviceIdentity: could not persist the device key."), 1u);
    EXPECT_EQ(CountOf(lines, "DeviceIdentity initialized"), 1u);
}

// Both calls are expected to hand back their input unchanged, bytes 0 and 255 included.
TEST(DeviceIdentityTest, ProtectionLeavesBytesAsTheyAre) {
    const std::vector<uint8_t> bytes{0, 1, 2, 255};
    EXPECT_EQ(Manager::ProtectWithDpapi(bytes), bytes);
    EXPECT_EQ(Manager::UnprotectWithDpapi(bytes), bytes);
}

}  // namespace
}  // namespace velmor::identity
