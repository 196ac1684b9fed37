#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <type_traits>

namespace velmor {

// How a reader takes a flag byte; a writer always writes 1 or 0.
enum class FlagByte : uint8_t {
    kAnyBit,      // set when any bit is
    kBitZero,     // set when bit 0 is
    kExactlyOne,  // set only when the byte is 1
};

// One field of a wire header: the member it fills and the offset of its first byte.
// It travels as `Wire` (by default the member's own type: 1, 2, 4 or 8 bytes,
// little-endian; an enumeration as its underlying type). A bool travels as one byte
// that `flag` reads.
template <typename Header, typename Value, typename Wire = Value>
struct WireField {
    static_assert(std::is_integral_v<Wire> || std::is_enum_v<Wire>,
                  "a wire field is an integer, a bool or an enumeration");
    Value Header::*member;
    size_t offset;
    FlagByte flag = FlagByte::kAnyBit;
};

template <typename Header, typename Value>
WireField(Value Header::*, size_t) -> WireField<Header, Value>;
template <typename Header, typename Value>
WireField(Value Header::*, size_t, FlagByte) -> WireField<Header, Value>;

// A header's layout is one table that its writer and its reader both use:
//   constexpr std::tuple kChatFields{WireField{&ChatHeader::senderId, 4}, ...};
//   static_assert(FieldsFit(kChatFields, kChatHeaderSize));
// Bytes no field names (the magic, padding, constants) are the caller's.

template <typename Header, typename Value, typename Wire>
constexpr size_t WireWidth(const WireField<Header, Value, Wire>&) {
    return sizeof(Wire);
}

// True when every field lies inside `size` bytes and no two fields share a byte.
template <typename... Fields>
constexpr bool FieldsFit(const std::tuple<Fields...>& fields, size_t size) {
    const auto begins =
        std::apply([](const auto&... f) { return std::array{f.offset...}; }, fields);
    const auto ends = std::apply(
        [](const auto&... f) { return std::array{(f.offset + WireWidth(f))...}; }, fields);
    for (size_t i = 0; i < begins.size(); ++i) {
        if (ends[i] > size) {
            return false;
        }
        for (size_t j = 0; j < i; ++j) {
            if (begins[i] < ends[j] && begins[j] < ends[i]) {
                return false;
            }
        }
    }
    return true;
}

template <typename Header, typename Value, typename Wire>
void StoreField(std::span<uint8_t> bytes, const WireField<Header, Value, Wire>& field,
                const Header& header) {
    const Value value = header.*field.member;
    if constexpr (std::is_same_v<Wire, bool>) {
        bytes[field.offset] = value ? 1 : 0;
    } else {
        const auto wire = static_cast<uint64_t>(static_cast<Wire>(value));
        for (size_t i = 0; i < sizeof(Wire); ++i) {
            bytes[field.offset + i] = static_cast<uint8_t>(wire >> (8 * i));
        }
    }
}

template <typename Header, typename Value, typename Wire>
void LoadField(std::span<const uint8_t> bytes, const WireField<Header, Value, Wire>& field,
               Header& header) {
    if constexpr (std::is_same_v<Wire, bool>) {
        const uint8_t byte = bytes[field.offset];
        switch (field.flag) {
            case FlagByte::kAnyBit:
                header.*field.member = byte != 0;
                break;
            case FlagByte::kBitZero:
                header.*field.member = (byte & 1) != 0;
                break;
            case FlagByte::kExactlyOne:
                header.*field.member = byte == 1;
                break;
        }
    } else {
        uint64_t wire = 0;
        for (size_t i = 0; i < sizeof(Wire); ++i) {
            wire |= static_cast<uint64_t>(bytes[field.offset + i]) << (8 * i);
        }
        header.*field.member = static_cast<Value>(static_cast<Wire>(wire));
    }
}

// Writes every field of `header` at its offset; `bytes` holds the whole header.
template <typename Header, typename... Fields>
void StoreFields(std::span<uint8_t> bytes, const Header& header,
                 const std::tuple<Fields...>& fields) {
    std::apply([&](const auto&... field) { (StoreField(bytes, field, header), ...); }, fields);
}

// Reads every field into `header`; the caller checked that `bytes` holds the header.
template <typename Header, typename... Fields>
void LoadFields(std::span<const uint8_t> bytes, Header& header,
                const std::tuple<Fields...>& fields) {
    std::apply([&](const auto&... field) { (LoadField(bytes, field, header), ...); }, fields);
}

}  // namespace velmor
