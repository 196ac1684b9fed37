/*
 * Keeps one in-memory list of saved-device records and moves it to and from the devices.dat blob:
 * records come in through AddOrUpdateEntry or ImportEncryptedDatabase, go out through
 * GetAllEntries or ExportEncryptedDatabase, and each change and transfer is logged.
 */
#include "records/address_book_manager.h"

#include <algorithm>

#include "base/logger.h"
#include "foundation/text.h"
#include "records/address_book_blob.h"

namespace velmor::addressbook {

common::Result<void> AddressBookManager::Initialize(const AddressBookConfig& config) {
    config_ = config;
    // Initialising again discards every record held so far.
    entries_.clear();
    common::Logger::GetCoreLogger()->info(
        "AddressBookManager initialized (DB path: '{}', Cloud sync: {})",
        StripControlCharacters(config_.databasePath), config_.cloudSync);
    return {};
}

common::Result<void> AddressBookManager::AddOrUpdateEntry(const AddressBookEntry& entry) {
    if (entry.deviceId.empty()) {
        return common::Fail(common::ErrorCode::kInvalidArgument, "Device ID cannot be empty");
    }
    const auto logger = common::Logger::GetCoreLogger();
    // Ids and aliases come from the user or the file: no control character reaches the log.
    const std::string id = StripControlCharacters(entry.deviceId);
    const std::string alias = StripControlCharacters(entry.alias);
    // The match is an exact byte comparison on the unstripped deviceId; the stripped copies serve
    // only the log.
    const auto stored =
        std::find_if(entries_.begin(), entries_.end(),
                     [&](const AddressBookEntry& e) { return e.deviceId == entry.deviceId; });
    // A match is overwritten with every field of the new entry, favourite, tags and lastConnected
    // included. Text lengths are not checked here, so an over-long record is only refused later by
    // ExportEncryptedDatabase.
    if (stored != entries_.end()) {
        *stored = entry;
        logger->info("AddressBookManager: Updated contact entry for [{}] '{}'", id, alias);
    } else {
        entries_.push_back(entry);
        logger->info("AddressBookManager: Added new contact entry for [{}] '{}'", id, alias);
    }
    return {};
}

common::Result<std::vector<uint8_t>> AddressBookManager::ExportEncryptedDatabase() const {
    auto blob = EncodeAddressBookBlob(entries_);
    if (blob) {
        common::Logger::GetCoreLogger()->info(
            "AddressBookManager: Exported encrypted address book ({} contacts, {} bytes)",
            entries_.size(), blob->size());
    }
    return blob;
}

common::Result<void> AddressBookManager::ImportEncryptedDatabase(std::span<const uint8_t> blob) {
    // The whole blob is decoded into a separate list first; entries_ is replaced only after that
    // succeeds.
    auto records = DecodeAddressBookBlob(blob);
    if (!records) {
        return common::Unexpected{records.error()};
    }
    entries_ = std::move(*records);
    common::Logger::GetCoreLogger()->info(
        "AddressBookManager: Imported encrypted address book ({} contacts, {} bytes)",
        entries_.size(), blob.size());
    return {};
}

std::unique_ptr<AddressBookManager> CreateAddressBookManager() {
    // The manager starts with the default config and no records, as Initialize would leave it with
    // a default config.
    return std::make_unique<AddressBookManager>();
}

}  // namespace velmor::addressbook
