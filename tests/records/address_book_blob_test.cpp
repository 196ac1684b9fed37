/*
 * Tests the address book's binary blob codec and the manager that holds the records. A blob starts
 * with the magic VLMA, a format byte, a 32-bit version and a 32-bit record count, followed by the
 * records. Version 3 records carry four reserved texts that version 2 records lack, and the
 * encoder writes format 3, version 3. The decoder reports a bad magic or format with one message
 * and any later problem with another, and the encoder refuses any value past the limits the
 * decoder enforces.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/address_book_blob.h"
#include "records/address_book_manager.h"
#include "tests/records/blob_bytes.h"

namespace velmor::addressbook {
namespace {

using test::BlobBytes;

// The decoder's two error messages: the first for a blob whose magic or format byte is missing or
// wrong, the second for every fault after those five bytes.
constexpr const char* kInvalid = "Invalid encrypted address book format";
constexpr const char* kCorrupted = "Corrupted address book payload";

// Fills every field with awkward content: non-ASCII text, a reserved text holding a NUL byte
// (hence the explicit length 7), empty texts, an empty tag and the largest 64-bit timestamp.
AddressBookEntry FullRecord() {
    AddressBookEntry record;
    record.deviceId = "123 456 789";
    record.alias = "Büro – Jürgen's Mac";
    record.reserved1 = "r1";
    record.reserved2 = std::string("bin\0ary", 7);
    record.reserved3 = "";
    record.reserved4 = "r4";
    record.note = "line one\nline two";
    record.tags = {"work", "", "日本"};
    record.favorite = true;
    record.lastConnected = 0xFFFFFFFFFFFFFFFFull;
    record.mergeVersion = 0x0102030405060708ull;
    return record;
}

// Decodes the blob and records a test failure on error; in that case it returns an empty list so
// callers can still compare.
std::vector<AddressBookEntry> Decoded(const std::vector<uint8_t>& blob) {
    auto records = DecodeAddressBookBlob(blob);
    EXPECT_TRUE(records) << records.error().ToString();
    return records ? *records : std::vector<AddressBookEntry>{};
}

// Gives the decoder's error message, or "accepted", so a wrongly accepted blob shows up as a
// mismatch.
std::string ErrorOf(const std::vector<uint8_t>& blob) {
    auto records = DecodeAddressBookBlob(blob);
    return records ? "accepted" : records.error().message;
}

TEST(AddressBookBlobTest, WritesTheVersion3LayoutByteForByte) {
    AddressBookEntry record;
    record.deviceId = "42";
    record.alias = "A";
    record.reserved2 = "r";
    record.note = "n";
    record.tags = {"t"};
    record.favorite = true;
    record.lastConnected = 0x1122334455667788ull;
    record.mergeVersion = 1;
    const std::vector<AddressBookEntry> records = {record};

    // One version 3 record in field order: device id, alias, the four reserved texts, note, a
    // 32-bit tag count and the tags, the favourite byte, then lastConnected and mergeVersion as
    // 64-bit values.
    const auto expected = BlobBytes()
                              .Header(3, 3, 1)
                              .Text("42")
                              .Text("A")
                              .Text("")
                              .Text("r")
                              .Text("")
                              .Text("")
                              .Text("n")
                              .U32(1)
                              .Text("t")
                              .Byte(1)
                              .U64(0x1122334455667788ull)
                              .U64(1)
                              .Bytes();
    const auto blob = EncodeAddressBookBlob(records);
    ASSERT_TRUE(blob);
    EXPECT_EQ(*blob, expected);

    // An empty list still gets a full header with a count of 0, and it decodes back to no records.
    const auto empty = EncodeAddressBookBlob({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, BlobBytes().Header(3, 3, 0).Bytes());
    EXPECT_TRUE(Decoded(*empty).empty());
}

TEST(AddressBookBlobTest, RecordsSurviveARoundTrip) {
    AddressBookEntry plain;
    plain.deviceId = "987654321";
    const std::vector<AddressBookEntry> records = {
        FullRecord(), plain, AddressBookEntry{.deviceId = "x", .tags = {"a", "b"}}};
    const auto blob = EncodeAddressBookBlob(records);
    ASSERT_TRUE(blob);
    EXPECT_EQ(Decoded(*blob), records);
}

TEST(AddressBookBlobTest, ReadsVersion2RecordsWithoutReservedTexts) {
    // The format byte only has to be known; the version picks the record layout.
    const auto blob = BlobBytes()
                          .Header(3, 2, 1)
                          .Text("111222333")
                          .Text("old")
                          .Text("kept note")
                          .U32(1)
                          .Text("tag")
                          .Byte(7)  // any non-zero byte is a favourite
                          .U64(99)
                          .U64(5)
                          .Bytes();
    const auto records = Decoded(blob);
    ASSERT_EQ(records.size(), 1u);
    const AddressBookEntry expected{.deviceId = "111222333",
                                    .alias = "old",
                                    .note = "kept note",
                                    .tags = {"tag"},
                                    .favorite = true,
                                    .lastConnected = 99,
                                    .mergeVersion = 5};
    EXPECT_EQ(records[0], expected);

    // Re-encoding upgrades the record to version 3: byte 4 is the format byte and byte 5 is the
    // first byte of the version.
    const auto rewritten = EncodeAddressBookBlob(records);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ((*rewritten)[4], 3);
    EXPECT_EQ((*rewritten)[5], 3);
    EXPECT_EQ(Decoded(*rewritten), records);
    // lastConnected and mergeVersion take the last 16 bytes, so the favourite byte sits at size -
    // 17.
    EXPECT_EQ((*rewritten)[rewritten->size() - 17], 1);  // the favourite byte, normalised
}

// Format byte 2 is accepted like 3, and bytes after the declared number of records are not read.
TEST(AddressBookBlobTest, IgnoresBytesAfterTheLastRecord) {
    auto blob = BlobBytes().Header(2, 3, 1).Record3("1", "one").Raw("trailing junk").Bytes();
    const auto records = Decoded(blob);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].alias, "one");
}

// Each limit is met exactly: three texts and one tag at the maximum text length, the maximum
// number of tags, and, separately, the maximum number of records.
TEST(AddressBookBlobTest, AcceptsEveryLimitExactly) {
    const std::string longest(kMaxAddressBookTextBytes, 'x');
    AddressBookEntry record{.deviceId = longest, .alias = longest, .note = longest};
    record.tags.assign(kMaxAddressBookTags, "t");
    record.tags.back() = longest;
    const std::vector<AddressBookEntry> one = {record};
    const auto blob = EncodeAddressBookBlob(one);
    ASSERT_TRUE(blob);
    EXPECT_EQ(Decoded(*blob), one);

    const std::vector<AddressBookEntry> most(kMaxAddressBookRecords,
                                             AddressBookEntry{.deviceId = "1"});
    const auto many = EncodeAddressBookBlob(most);
    ASSERT_TRUE(many);
    EXPECT_EQ(Decoded(*many).size(), kMaxAddressBookRecords);
}

// One step past each limit makes the encoder fail with kInvalidArgument rather than write a blob
// the decoder would refuse. In the last case the offending record is the second, so the check
// covers every record, not just the first.
TEST(AddressBookBlobTest, WriterRefusesWhatTheReaderWouldRefuse) {
    const std::string tooLong(kMaxAddressBookTextBytes + 1, 'x');
    struct Case {
        const char* name;
        std::vector<AddressBookEntry> records;
    };
    AddressBookEntry manyTags{.deviceId = "1"};
    manyTags.tags.assign(kMaxAddressBookTags + 1, "t");
    const std::vector<Case> cases = {
        {"too many records", std::vector<AddressBookEntry>(kMaxAddressBookRecords + 1,
                                                           AddressBookEntry{.deviceId = "1"})},
        {"long id", {AddressBookEntry{.deviceId = tooLong}}},
        {"long alias", {AddressBookEntry{.deviceId = "1", .alias = tooLong}}},
        {"long reserved", {AddressBookEntry{.deviceId = "1", .reserved3 = tooLong}}},
        {"long note", {AddressBookEntry{.deviceId = "1", .note = tooLong}}},
        {"long tag", {AddressBookEntry{.deviceId = "1", .tags = {"ok", tooLong}}}},
        {"too many tags", {AddressBookEntry{.deviceId = "1"}, manyTags}},
    };
    for (const Case& c : cases) {
        const auto blob = EncodeAddressBookBlob(c.records);
        ASSERT_FALSE(blob) << c.name;
        EXPECT_EQ(blob.error().code, common::ErrorCode::kInvalidArgument) << c.name;
    }
}

TEST(AddressBookBlobTest, RefusesMalformedBlobs) {
    const std::string tooLong(kMaxAddressBookTextBytes + 1, 'x');
    struct Case {
        const char* name;
        std::vector<uint8_t> blob;
        const char* error;
    };
    // Only problems in the magic or the format byte give the invalid-format message. An unknown
    // version, a count over the limit or above the records present, an over-long text, a text
    // declaring 10 bytes with 5 left, too many tags and a cut tail are all reported as corrupted.
    // In that last case the record ends with 4 + 3 = 7 bytes where the 8-byte mergeVersion is
    // needed.
    const std::vector<Case> cases = {
        {"empty", {}, kInvalid},
        {"magic only", BlobBytes().Raw("VLMA").Bytes(), kInvalid},
        {"wrong magic", BlobBytes().Raw("VLMB").Byte(3).U32(3).U32(0).Bytes(), kInvalid},
        {"format 1", BlobBytes().Header(1, 3, 0).Bytes(), kInvalid},
        {"format 4", BlobBytes().Header(4, 3, 0).Bytes(), kInvalid},
        {"no version", BlobBytes().Raw("VLMA").Byte(3).Raw("abc").Bytes(), kCorrupted},
        {"version 1", BlobBytes().Header(3, 1, 0).Bytes(), kCorrupted},
        {"version 4", BlobBytes().Header(3, 4, 0).Bytes(), kCorrupted},
        {"no count", BlobBytes().Raw("VLMA").Byte(3).U32(3).Raw("abc").Bytes(), kCorrupted},
        {"count over the limit", BlobBytes().Header(3, 3, kMaxAddressBookRecords + 1).Bytes(),
         kCorrupted},
        {"count above the records present", BlobBytes().Header(3, 3, 2).Record3("1", "one").Bytes(),
         kCorrupted},
        {"text over the limit", BlobBytes().Header(3, 3, 1).Text("1").Text(tooLong).Bytes(),
         kCorrupted},
        {"text past the end", BlobBytes().Header(3, 3, 1).U32(10).Raw("short").Bytes(), kCorrupted},
        {"tag count over the limit",
         BlobBytes()
             .Header(3, 2, 1)
             .Text("1")
             .Text("")
             .Text("")
             .U32(kMaxAddressBookTags + 1)
             .Bytes(),
         kCorrupted},
        {"tail missing a byte",
         BlobBytes()
             .Header(3, 2, 1)
             .Text("1")
             .Text("")
             .Text("")
             .U32(0)
             .Byte(0)
             .U64(0)
             .U32(0)
             .Raw("abc")
             .Bytes(),
         kCorrupted},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf(c.blob), c.error) << c.name;
    }
}

// Cuts the two-record blob at every length from 0 to one short of its size. A prefix under 5 bytes
// lacks the magic and format byte, so it is invalid; any longer one runs out inside the header or
// a record, so it is corrupted.
TEST(AddressBookBlobTest, EveryTruncationIsRefused) {
    AddressBookEntry second{.deviceId = "2", .alias = "two", .tags = {"a", "bc"}};
    const std::vector<AddressBookEntry> records = {FullRecord(), second};
    const auto blob = EncodeAddressBookBlob(records);
    ASSERT_TRUE(blob);
    for (size_t length = 0; length < blob->size(); ++length) {
        const std::vector<uint8_t> cut(blob->begin(), blob->begin() + length);
        EXPECT_EQ(ErrorOf(cut), length < 5 ? kInvalid : kCorrupted) << length << " bytes";
    }
}

// A record whose device id matches an existing one exactly replaces it at its position. So "1"
// stays first with the new alias and favourite flag, while " 2" is a new id and is appended.
TEST(AddressBookManagerTest, SameDeviceIdReplacesTheRecordInPlace) {
    auto manager = CreateAddressBookManager();
    ASSERT_TRUE(manager->Initialize(AddressBookConfig{}));
    ASSERT_TRUE(manager->AddOrUpdateEntry({.deviceId = "1", .alias = "first"}));
    ASSERT_TRUE(manager->AddOrUpdateEntry({.deviceId = "2", .alias = "second"}));
    ASSERT_TRUE(manager->AddOrUpdateEntry({.deviceId = "1", .alias = "again", .favorite = true}));
    // Only an exact match counts here: the blank-free matching is the address book's.
    ASSERT_TRUE(manager->AddOrUpdateEntry({.deviceId = " 2", .alias = "spaced"}));

    const auto& records = manager->GetAllEntries();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], (AddressBookEntry{.deviceId = "1", .alias = "again", .favorite = true}));
    EXPECT_EQ(records[1].alias, "second");
    EXPECT_EQ(records[2].alias, "spaced");

    // An empty device id is refused with kInvalidArgument in the general category, and the three
    // records stay as they were.
    const auto refused = manager->AddOrUpdateEntry({.alias = "no id"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Device ID cannot be empty");
    EXPECT_EQ(refused.error().code, common::ErrorCode::kInvalidArgument);
    EXPECT_EQ(refused.error().category, common::ErrorCategory::kGeneral);
    EXPECT_EQ(manager->GetAllEntries().size(), 3u);
}

// A blob that fails to decode leaves the manager's records untouched, whereas an import that
// decodes, even to no records, replaces them all.
TEST(AddressBookManagerTest, AFailedImportKeepsTheRecords) {
    auto manager = CreateAddressBookManager();
    ASSERT_TRUE(manager->Initialize(AddressBookConfig{}));
    ASSERT_TRUE(manager->AddOrUpdateEntry({.deviceId = "kept"}));

    const auto corrupt =
        manager->ImportEncryptedDatabase(BlobBytes().Header(3, 3, 2).Record3("1", "one").Bytes());
    ASSERT_FALSE(corrupt);
    // ToString puts the numeric error code in brackets before the decoder's message.
    EXPECT_EQ(corrupt.error().ToString(), "[Error code: 100] Corrupted address book payload");
    ASSERT_EQ(manager->GetAllEntries().size(), 1u);
    EXPECT_EQ(manager->GetAllEntries()[0].deviceId, "kept");

    ASSERT_TRUE(manager->ImportEncryptedDatabase(BlobBytes().Header(3, 3, 0).Bytes()));
    EXPECT_TRUE(manager->GetAllEntries().empty());

    ASSERT_TRUE(manager->AddOrUpdateEntry({.deviceId = "x"}));
    ASSERT_TRUE(manager->Initialize(AddressBookConfig{}));  // starts empty again
    EXPECT_TRUE(manager->GetAllEntries().empty());
}

}  // namespace
}  // namespace velmor::addressbook
