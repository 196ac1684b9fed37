#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "records/address_book_entry.h"

namespace velmor::addressbook {

struct AddressBookConfig {
    // Only stored and named in the log: the manager opens no file.
    std::string databasePath = "addressbook.enc";
    // Only stored and named in the log: nothing is synchronised.
    bool cloudSync = true;
};

// An in-memory set of saved-device records for one load or one save of devices.dat:
// filled from a blob or record by record, then read out or written as a blob. It
// belongs to the thread that made it and has no lock.
class AddressBookManager {
  public:
    // Keeps the config and starts with no records. Never fails.
    common::Result<void> Initialize(const AddressBookConfig& config);
    // Replaces the record with exactly this deviceId in place, else appends it. Refuses
    // an empty deviceId ("Device ID cannot be empty").
    common::Result<void> AddOrUpdateEntry(const AddressBookEntry& entry);
    // In insertion order.
    const std::vector<AddressBookEntry>& GetAllEntries() const { return entries_; }
    // The records as a devices.dat blob (address_book_blob.h). The name is historical:
    // the blob is plain bytes. Fails only for records beyond the format's limits.
    common::Result<std::vector<uint8_t>> ExportEncryptedDatabase() const;
    // Replaces every record with those of `blob`; on failure the records stay as they
    // were.
    common::Result<void> ImportEncryptedDatabase(std::span<const uint8_t> blob);

  private:
    AddressBookConfig config_;
    std::vector<AddressBookEntry> entries_;
};

std::unique_ptr<AddressBookManager> CreateAddressBookManager();

}  // namespace velmor::addressbook
