#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "records/address_book_blob.h"

namespace velmor::test {

// Builds blobs field by field, so a test can write what the writer never would.
class BlobBytes {
  public:
    BlobBytes& Raw(std::string_view text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    BlobBytes& Byte(uint8_t value) {
        bytes_.push_back(value);
        return *this;
    }
    BlobBytes& U32(uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
        return *this;
    }
    BlobBytes& U64(uint64_t value) {
        U32(static_cast<uint32_t>(value));
        return U32(static_cast<uint32_t>(value >> 32));
    }
    BlobBytes& Text(std::string_view text) {
        return U32(static_cast<uint32_t>(text.size())).Raw(text);
    }
    BlobBytes& Header(uint8_t format, uint32_t version, uint32_t count) {
        return Raw("VLMA").Byte(format).U32(version).U32(count);
    }
    // A version-3 record with empty reserved texts and no tags.
    BlobBytes& Record3(std::string_view id, std::string_view alias) {
        Text(id).Text(alias).Text("").Text("").Text("").Text("").Text("note").U32(0);
        return Byte(0).U64(0).U64(1);
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

}  // namespace velmor::test
