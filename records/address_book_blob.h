#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "records/address_book_entry.h"

namespace velmor::addressbook {

// The devices.dat format: "VLMA", a format byte, a u32 version, a u32 record count and
// the records, every integer little-endian and every text a u32 length and its bytes.
// Nothing in it is encrypted or authenticated.

// Writes format 3, version 3. Refuses (code 100) a record set the reader would refuse:
// more than kMaxAddressBookRecords records, a text or tag over kMaxAddressBookTextBytes,
// or more than kMaxAddressBookTags tags on one record.
common::Result<std::vector<uint8_t>> EncodeAddressBookBlob(
    std::span<const AddressBookEntry> records);

// Reads version 2 (no reserved texts) and version 3 records. Fails (code 100) with
// "Invalid encrypted address book format" when the blob is not one at all (short,
// wrong magic, format byte not 2 or 3) and "Corrupted address book payload" for any
// later fault: bad version, a count, length or tag count over the limits, or a record
// running past the end. Bytes after the last record are ignored.
common::Result<std::vector<AddressBookEntry>> DecodeAddressBookBlob(std::span<const uint8_t> blob);

}  // namespace velmor::addressbook
