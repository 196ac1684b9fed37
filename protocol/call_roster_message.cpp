/*
 * Builds and reads a 'CALL' roster. It is a 12-byte head (magic, count, yourId, presenterId)
 * followed by count rows of 56 bytes each: five bytes of id and flags, zeros up to byte 8, then a
 * 48-byte zero-padded name. The encoder writes the whole roster into one buffer of the right size.
 * Reading is split: ParseCallRosterHeader yields the count, which tells the caller how many rows
 * to read, and ParseCallRosterEntries then decodes them. The writer and both reading steps use one
 * shared 1-to-16 check.
 */
#include "protocol/call_roster_message.h"

#include "foundation/wire_fields.h"

#include <algorithm>

#include "base/formatting.h"
#include "foundation/settings_text.h"

namespace velmor {

void CallRosterEntry::SetName(std::string_view utf8) {
    // Clearing first matters. Without it, a shorter name would keep the old name's tail after its
    // own bytes, and Name would return both.
    name.fill(0);
    // A split character would make the receiver's strict decoding drop the whole name.
    const std::string kept = settings::CutAtCharacterBoundary(utf8, name.size());
    // At most 48 bytes are copied. When exactly 48 are kept, no zero remains, and Name returns the
    // full array.
    std::copy(kept.begin(), kept.end(), name.begin());
}

std::string_view CallRosterEntry::Name() const {
    // When there is no zero, find returns end(), so all 48 bytes are returned. The view points
    // into this entry's array and lasts only as long as the entry.
    const auto end = std::find(name.begin(), name.end(), uint8_t{0});
    return {reinterpret_cast<const char*>(name.data()), static_cast<size_t>(end - name.begin())};
}

namespace {

// count at 4, yourId at 6 and presenterId at 8. Bytes 10 and 11 are never written, so they stay
// zero in a freshly built message.
constexpr std::tuple kCallRosterHeaderFields{
    WireField{&CallRosterHeader::count, 4},
    WireField{&CallRosterHeader::yourId, 6},
    WireField{&CallRosterHeader::presenterId, 8},
};
static_assert(FieldsFit(kCallRosterHeaderFields, kCallRosterHeaderSize));

// The zero-padded name fills the entry from byte 8.
constexpr size_t kEntryNameOffset = 8;
constexpr std::tuple kCallRosterEntryFields{
    WireField{&CallRosterEntry::participantId, 0},
    WireField{&CallRosterEntry::micOn, 2},
    WireField{&CallRosterEntry::cameraOn, 3},
    WireField{&CallRosterEntry::cameraAllowed, 4},
};
// The id and flag fields must end before byte 8, where the name begins.
static_assert(FieldsFit(kCallRosterEntryFields, kEntryNameOffset));
// 8 + 48 = 56, so the name ends exactly at the end of the row.
static_assert(kEntryNameOffset + kRosterNameBytes == kCallRosterEntrySize);

// row must be a 56-byte span. participantId takes bytes 0 and 1, the three flags take 2 to 4, and
// bytes 5 to 7 are left as they were, which is zero in a new message.
void EncodeEntry(const CallRosterEntry& entry, std::span<uint8_t> row) {
    StoreFields(row, entry, kCallRosterEntryFields);
    std::copy(entry.name.begin(), entry.name.end(), row.begin() + kEntryNameOffset);
}

CallRosterEntry DecodeEntry(std::span<const uint8_t> row) {
    CallRosterEntry entry;
    LoadFields(row, entry, kCallRosterEntryFields);
    // The name bytes are copied raw; no UTF-8 check is made here.
    std::copy_n(row.begin() + kEntryNameOffset, kRosterNameBytes, entry.name.begin());
    return entry;
}

common::Result<void> CheckEntryCount(size_t count) {
    // Shared by the encoder and by both reading steps, so every path uses the same 1-to-16 bound.
    return CheckAnnouncedLength("roster entry count", count, 1, kMaxCallParticipants);
}

}  // namespace

common::Result<std::vector<uint8_t>> EncodeCallRoster(uint16_t yourId, uint16_t presenterId,
                                                      std::span<const CallRosterEntry> entries) {
    if (auto fits = CheckEntryCount(entries.size()); !fits) {
        return common::Unexpected{fits.error()};
    }
    // The buffer is sized and zeroed in one step. For example, three entries make 12 + 3 × 56 =
    // 180 bytes.
    std::vector<uint8_t> message(kCallRosterHeaderSize + kCallRosterEntrySize * entries.size());
    StoreU32(message, 0, kMagicCallRoster);
    // The count is at most 16 after the check above, so the u16 cast cannot lose bits.
    const CallRosterHeader header{static_cast<uint16_t>(entries.size()), yourId, presenterId};
    StoreFields(message, header, kCallRosterHeaderFields);
    // Entry i is written at byte 12 + 56 × i, so the order of the entries is kept exactly as
    // given.
    for (size_t i = 0; i < entries.size(); ++i) {
        EncodeEntry(entries[i],
                    std::span(message).subspan(kCallRosterHeaderSize + kCallRosterEntrySize * i,
                                               kCallRosterEntrySize));
    }
    return message;
}

common::Result<CallRosterHeader> DecodeCallRosterHeader(std::span<const uint8_t> bytes) {
    if (auto ok = CheckHeaderBytes("roster header", bytes, kCallRosterHeaderSize, kMagicCallRoster);
        !ok) {
        return common::Unexpected{ok.error()};
    }
    CallRosterHeader header;
    LoadFields(bytes, header, kCallRosterHeaderFields);
    return header;
}

common::Result<void> CheckCallRosterCount(const CallRosterHeader& header) {
    return CheckEntryCount(header.count);
}

common::Result<CallRosterHeader> ParseCallRosterHeader(std::span<const uint8_t> bytes) {
    return ParseWith(DecodeCallRosterHeader(bytes), CheckCallRosterCount);
}

common::Result<std::vector<CallRosterEntry>> ParseCallRosterEntries(std::span<const uint8_t> rows) {
    // For example, 113 bytes are refused, while 112 bytes are two rows.
    if (rows.size() % kCallRosterEntrySize != 0) {
        return common::Fail(common::ErrorCode::kInvalidArgument,
                            fmt::format("roster rows of {} bytes are no whole number of {}-byte "
                                        "entries",
                                        rows.size(), kCallRosterEntrySize));
    }
    // An empty span gives 0 rows and is refused here.
    if (auto fits = CheckEntryCount(rows.size() / kCallRosterEntrySize); !fits) {
        return common::Unexpected{fits.error()};
    }
    std::vector<CallRosterEntry> entries;
    for (size_t offset = 0; offset < rows.size(); offset += kCallRosterEntrySize) {
        entries.push_back(DecodeEntry(rows.subspan(offset, kCallRosterEntrySize)));
    }
    return entries;
}

}  // namespace velmor
