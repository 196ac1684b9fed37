#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmor::addressbook {

// One saved device as devices.dat stores it, fields in their stored order.
struct AddressBookEntry {
    std::string deviceId{};  // as typed, blanks included; never empty in a stored record
    std::string alias{};
    std::string reserved1{};  // the reserved texts and the tags are carried, never set
    std::string reserved2{};
    std::string reserved3{};
    std::string reserved4{};
    std::string note{};
    std::vector<std::string> tags{};
    bool favorite = false;
    uint64_t lastConnected = 0;  // Unix seconds; 0 for never
    uint64_t mergeVersion = 1;   // stored and carried, never interpreted

    bool operator==(const AddressBookEntry&) const = default;
};

// What a devices.dat blob may hold. The reader refuses anything beyond these, and the
// writer refuses to produce it, so every file the system writes reads back.
inline constexpr size_t kMaxAddressBookRecords = 100000;
inline constexpr size_t kMaxAddressBookTextBytes = 1048576;
inline constexpr size_t kMaxAddressBookTags = 1024;

}  // namespace velmor::addressbook
