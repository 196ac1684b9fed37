/*
 * Converts saved-device records to and from the devices.dat byte layout. Encoding checks every
 * record against the shared limits before writing a byte, then appends the 13-byte header and each
 * record through the Append helpers. Decoding checks the header in stages to choose between its
 * two failure texts, then walks the records with one BlobCursor whose offset only moves forward,
 * so every field is bounds-checked against what is left.
 */
#include "records/address_book_blob.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "foundation/wire_bytes.h"

namespace velmor::addressbook {
namespace {

using common::ErrorCode;

constexpr std::array<uint8_t, 4> kMagic = {'V', 'L', 'M', 'A'};
constexpr uint8_t kWrittenFormat = 3;
constexpr uint32_t kWrittenVersion = 3;
// Header layout: magic at 0..3, format byte at 4, u32 version at 5..8, u32 count at 9..12, so
// records start at byte 13.
constexpr size_t kFormatOffset = 4;
constexpr size_t kVersionOffset = 5;
constexpr size_t kCountOffset = 9;
constexpr size_t kHeaderBytes = 13;
// The favourite flag, lastConnected and mergeVersion end every record.
constexpr size_t kRecordTailBytes = 1 + 8 + 8;

// Versions 2 and 3 are accepted in the format byte and in the u32 version, each checked on its
// own; nothing requires the two to agree, and only the u32 version decides the record layout.
bool IsKnownVersion(uint32_t value) {
    return value == 2 || value == 3;
}

common::Unexpected InvalidFormat() {
    return common::Fail(ErrorCode::kInvalidArgument, "Invalid encrypted address book format");
}

common::Unexpected Corrupted() {
    return common::Fail(ErrorCode::kInvalidArgument, "Corrupted address book payload");
}

// Reads the fields of one blob in order; every read fails once a field would run past
// the end or break a limit.
class BlobCursor {
  public:
    BlobCursor(std::span<const uint8_t> blob, size_t offset) : blob_(blob), offset_(offset) {}

    size_t Remaining() const { return blob_.size() - offset_; }

    bool ReadU32(uint32_t& value) {
        if (Remaining() < 4) {
            return false;
        }
        value = LoadU32(blob_, offset_);
        offset_ += 4;
        return true;
    }

    bool ReadText(std::string& text) {
        uint32_t length = 0;
        // The length is compared with what is left after the length field itself, so a text
        // claiming 10 bytes with 9 left fails before any copy; the 1 MiB cap refuses a long text
        // even when the blob holds it.
        if (!ReadU32(length) || length > kMaxAddressBookTextBytes || length > Remaining()) {
            return false;
        }
        text.assign(reinterpret_cast<const char*>(blob_.data() + offset_), length);
        offset_ += length;
        return true;
    }

    bool ReadTail(AddressBookEntry& record) {
        if (Remaining() < kRecordTailBytes) {
            return false;
        }
        record.favorite = blob_[offset_] != 0;
        record.lastConnected = LoadU64(blob_, offset_ + 1);
        record.mergeVersion = LoadU64(blob_, offset_ + 9);
        offset_ += kRecordTailBytes;
        return true;
    }

  private:
    std::span<const uint8_t> blob_;
    size_t offset_;
};

bool ReadRecord(BlobCursor& cursor, uint32_t version, AddressBookEntry& record) {
    if (!cursor.ReadText(record.deviceId) || !cursor.ReadText(record.alias)) {
        return false;
    }
    // Version 2 records carry no reserved texts, which then stay empty; the note follows the alias
    // directly.
    if (version == 3) {
        for (std::string* reserved :
             {&record.reserved1, &record.reserved2, &record.reserved3, &record.reserved4}) {
            if (!cursor.ReadText(*reserved)) {
                return false;
            }
        }
    }
    uint32_t tagCount = 0;
    if (!cursor.ReadText(record.note) || !cursor.ReadU32(tagCount) ||
        tagCount > kMaxAddressBookTags) {
        return false;
    }
    // The tag count is capped before the resize, so a blob can make at most 1024 empty strings
    // before its first missing tag fails the read.
    record.tags.resize(tagCount);
    for (std::string& tag : record.tags) {
        if (!cursor.ReadText(tag)) {
            return false;
        }
    }
    return cursor.ReadTail(record);
}

// The smallest record of a version: empty texts, no tags.
size_t SmallestRecordBytes(uint32_t version) {
    // Version 3: 7 length fields × 4 + 4 for the tag count + 17 tail bytes = 49; version 2: 3 × 4
    // + 4 + 17 = 33.
    const size_t texts = version == 3 ? 7 : 3;
    return texts * 4 + 4 + kRecordTailBytes;
}

bool TextFits(const std::string& text) {
    return text.size() <= kMaxAddressBookTextBytes;
}

bool RecordFits(const AddressBookEntry& record) {
    return TextFits(record.deviceId) && TextFits(record.alias) && TextFits(record.reserved1) &&
           TextFits(record.reserved2) && TextFits(record.reserved3) && TextFits(record.reserved4) &&
           TextFits(record.note) && std::all_of(record.tags.begin(), record.tags.end(), TextFits);
}

void AppendU32(std::vector<uint8_t>& out, uint32_t value) {
    out.resize(out.size() + 4);
    StoreU32(out, out.size() - 4, value);
}

void AppendU64(std::vector<uint8_t>& out, uint64_t value) {
    out.resize(out.size() + 8);
    StoreU64(out, out.size() - 8, value);
}

void AppendText(std::vector<uint8_t>& out, std::string_view text) {
    // The cast cannot truncate for encoded records: RecordFits has held every text to the 1 MiB
    // limit.
    AppendU32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Always writes the version 3 layout, reserved texts included, in the field order ReadRecord
// expects.
void AppendRecord(std::vector<uint8_t>& out, const AddressBookEntry& record) {
    for (const std::string* text :
         {&record.deviceId, &record.alias, &record.reserved1, &record.reserved2, &record.reserved3,
          &record.reserved4, &record.note}) {
        AppendText(out, *text);
    }
    AppendU32(out, static_cast<uint32_t>(record.tags.size()));
    for (const std::string& tag : record.tags) {
        AppendText(out, tag);
    }
    out.push_back(record.favorite ? 1 : 0);
    AppendU64(out, record.lastConnected);
    AppendU64(out, record.mergeVersion);
}

}  // namespace

common::Result<std::vector<uint8_t>> EncodeAddressBookBlob(
    std::span<const AddressBookEntry> records) {
    // Every limit is checked over the whole set before the blob is started, so a refused set
    // yields an error and no partial bytes.
    if (records.size() > kMaxAddressBookRecords) {
        return common::Fail(ErrorCode::kInvalidArgument, "Too many saved devices to store");
    }
    for (const AddressBookEntry& record : records) {
        if (record.tags.size() > kMaxAddressBookTags) {
            return common::Fail(ErrorCode::kInvalidArgument,
                                "A saved device has too many tags to store");
        }
        if (!RecordFits(record)) {
            return common::Fail(ErrorCode::kInvalidArgument,
                                "A saved device's text is too long to store");
        }
    }
    std::vector<uint8_t> blob(kMagic.begin(), kMagic.end());
    blob.push_back(kWrittenFormat);
    AppendU32(blob, kWrittenVersion);
    AppendU32(blob, static_cast<uint32_t>(records.size()));
    for (const AddressBookEntry& record : records) {
        AppendRecord(blob, record);
    }
    return blob;
}

common::Result<std::vector<AddressBookEntry>> DecodeAddressBookBlob(std::span<const uint8_t> blob) {
    // At least five bytes are needed to see the magic and the format byte; anything shorter, or
    // with another magic or format byte, is treated as not being this format at all.
    if (blob.size() <= kFormatOffset || !std::equal(kMagic.begin(), kMagic.end(), blob.begin()) ||
        !IsKnownVersion(blob[kFormatOffset])) {
        return InvalidFormat();
    }
    // From here on the blob is taken to be this format, so a truncated version or count field, an
    // unknown version or a count over the limit reports corruption instead.
    if (blob.size() < kCountOffset) {
        return Corrupted();
    }
    const uint32_t version = LoadU32(blob, kVersionOffset);
    if (!IsKnownVersion(version) || blob.size() < kHeaderBytes) {
        return Corrupted();
    }
    const uint32_t count = LoadU32(blob, kCountOffset);
    if (count > kMaxAddressBookRecords) {
        return Corrupted();
    }
    // The reservation below is capped at how many smallest records fit after the header: a
    // 113-byte version 3 blob claiming 100000 records reserves only (113 − 13) / 49 = 2.
    std::vector<AddressBookEntry> records;
    // A hostile count must not reserve more than the blob could hold.
    records.reserve(
        std::min<size_t>(count, (blob.size() - kHeaderBytes) / SmallestRecordBytes(version)));
    BlobCursor cursor(blob, kHeaderBytes);
    for (uint32_t i = 0; i < count; ++i) {
        AddressBookEntry record;
        if (!ReadRecord(cursor, version, record)) {
            return Corrupted();
        }
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace velmor::addressbook
