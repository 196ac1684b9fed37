#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "records/address_book_blob.h"

// Any bytes in devices.dat must be read or refused without a crash, and whatever was
// read must be written and read back unchanged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmor::addressbook;
    const auto records = DecodeAddressBookBlob(std::span(data, size));
    if (!records) {
        return 0;
    }
    const auto blob = EncodeAddressBookBlob(*records);
    if (!blob) {
        std::abort();
    }
    const auto again = DecodeAddressBookBlob(*blob);
    if (!again || *again != *records) {
        std::abort();
    }
    return 0;
}
