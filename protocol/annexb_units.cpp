/*
 * Splits Annex B byte streams of H.264 or HEVC into NAL units, then filters or reorders them.
 * FindAnnexBUnits finds three- and four-byte start codes and records each unit's start, payload
 * start and end. NalUnitType reads the type from the unit's first header byte. The other functions
 * use these to pull out complete parameter sets, or to rewrite an access unit with kStartCode
 * before each unit and parameter sets first on keyframes.
 */
#include "protocol/annexb_units.h"

#include <iterator>

namespace velmor {
namespace {

constexpr uint8_t kH264Sps = 7;
constexpr uint8_t kH264Pps = 8;
constexpr uint8_t kHevcVps = 32;
constexpr uint8_t kHevcSps = 33;
constexpr uint8_t kHevcPps = 34;
constexpr uint8_t kHevcUnknownType = 255;

// How far from the end of the buffer positions are still examined, and how many header
// bytes the scan skips after a start code.
struct ScanRules {
    size_t tail;
    size_t headerBytes;
};

constexpr ScanRules RulesFor(NalSyntax syntax) {
    // H.264 positions stop two bytes before the end, HEVC three, and after an HEVC start code the
    // scan resumes past its two-byte NAL header.
    return syntax == NalSyntax::kH264 ? ScanRules{2, 0} : ScanRules{3, 2};
}

size_t StartCodeLengthAt(const uint8_t* data, size_t length, size_t i, const ScanRules& rules) {
    // The caller keeps i + tail inside the buffer, so i + 2 is readable; the four-byte form also
    // checks that i + 3 is. For example, 00 00 01 gives 3 and 00 00 00 01 gives 4.
    if (data[i] != 0 || data[i + 1] != 0) {
        return 0;
    }
    if (data[i + 2] == 1) {
        return 3;
    }
    if (i + rules.tail + 1 < length && data[i + 2] == 0 && data[i + 3] == 1) {
        return 4;
    }
    return 0;
}

}  // namespace

std::vector<AnnexBUnit> FindAnnexBUnits(const uint8_t* data, size_t length, NalSyntax syntax) {
    std::vector<AnnexBUnit> units;
    if (data == nullptr) {
        return units;
    }
    const ScanRules rules = RulesFor(syntax);
    size_t i = 0;
    while (i + rules.tail < length) {
        const size_t codeLength = StartCodeLengthAt(data, length, i, rules);
        if (codeLength == 0) {
            ++i;
            continue;
        }
        if (!units.empty()) {
            // Each unit ends where the next start code begins; the last one keeps the buffer
            // length as its end.
            units.back().end = i;
        }
        const size_t payloadStart = i + codeLength;
        units.push_back({i, payloadStart, length});
        const size_t resume = payloadStart + rules.headerBytes;
        // Stops once no room is left for another start code to be examined.
        if (resume + rules.tail >= length) {
            break;
        }
        i = resume;
    }
    return units;
}

uint8_t NalUnitType(const uint8_t* data, size_t length, const AnnexBUnit& unit, NalSyntax syntax) {
    if (syntax == NalSyntax::kH264) {
        // H.264 keeps the type in the low five bits, e.g. 0x67 & 0x1F = 7. HEVC keeps it in bits 1
        // to 6 and needs both header bytes, e.g. (0x40 >> 1) & 0x3F = 32; a short HEVC unit gets
        // 255, which matches no parameter set.
        return unit.payloadStart < length ? data[unit.payloadStart] & 0x1F : 0;
    }
    return unit.payloadStart + 1 < length ? (data[unit.payloadStart] >> 1) & 0x3F
                                          : kHevcUnknownType;
}

bool IsParameterSetType(uint8_t type, NalSyntax syntax) {
    if (syntax == NalSyntax::kH264) {
        return type == kH264Sps || type == kH264Pps;
    }
    return type == kHevcVps || type == kHevcSps || type == kHevcPps;
}

bool ExtractParameterSets(const uint8_t* data, size_t length, NalSyntax syntax,
                          std::vector<uint8_t>& out) {
    out.clear();
    // Below these lengths there is no room for a start code and a header.
    const size_t minimumLength = syntax == NalSyntax::kH264 ? 4 : 5;
    if (data == nullptr || length < minimumLength) {
        return false;
    }
    const std::vector<AnnexBUnit> units = FindAnnexBUnits(data, length, syntax);
    bool hasVps = syntax == NalSyntax::kH264;  // H.264 has none to wait for
    bool hasSps = false;
    bool hasPps = false;
    for (const AnnexBUnit& unit : units) {
        const uint8_t type = NalUnitType(data, length, unit, syntax);
        hasVps |= syntax == NalSyntax::kHevc && type == kHevcVps;
        hasSps |= type == (syntax == NalSyntax::kH264 ? kH264Sps : kHevcSps);
        hasPps |= type == (syntax == NalSyntax::kH264 ? kH264Pps : kHevcPps);
    }
    // Nothing is extracted unless a full set is present, so a caller never gets, for example, an
    // SPS without its PPS.
    if (!hasVps || !hasSps || !hasPps) {
        return false;
    }
    for (const AnnexBUnit& unit : units) {
        if (IsParameterSetType(NalUnitType(data, length, unit, syntax), syntax)) {
            // Each set is copied whole, its original start code and any trailing zeros included.
            out.insert(out.end(), data + unit.start, data + unit.end);
        }
    }
    return !out.empty();
}

void AppendWireAccessUnit(const uint8_t* data, size_t length, NalSyntax syntax, bool keyframe,
                          std::vector<uint8_t>& out) {
    const std::vector<AnnexBUnit> units = FindAnnexBUnits(data, length, syntax);
    auto append = [&](const AnnexBUnit& unit) {
        size_t end = unit.end;
        while (end > unit.payloadStart && data[end - 1] == 0) {
            --end;  // trailing zero bytes belong to no unit
        }
        // A unit made only of zeros after its start code is dropped.
        if (end == unit.payloadStart) {
            return;
        }
        out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
        out.insert(out.end(), data + unit.payloadStart, data + end);
    };
    if (!keyframe) {
        for (const AnnexBUnit& unit : units) {
            append(unit);
        }
        return;
    }
    // A decoder joining at this keyframe needs the parameter sets before the slices.
    for (const bool parameterSets : {true, false}) {
        // Two passes keep stream order within each kind: all parameter sets first, then every
        // other unit.
        for (const AnnexBUnit& unit : units) {
            if (IsParameterSetType(NalUnitType(data, length, unit, syntax), syntax) ==
                parameterSets) {
                append(unit);
            }
        }
    }
}

}  // namespace velmor
