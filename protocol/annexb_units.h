#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmor {

// The start code that precedes every NAL unit of the access units we produce.
inline constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

enum class NalSyntax { kH264, kHevc };

// One NAL unit of an Annex-B byte stream, as positions in the buffer.
struct AnnexBUnit {
    size_t start = 0;         // its start code's first byte
    size_t payloadStart = 0;  // the first byte after the start code
    size_t end = 0;           // exclusive: the next start code, or the end of the buffer
};

// Finds the NAL units of an Annex-B buffer: three- and four-byte start codes, scanning
// past each unit's header (one byte for H.264, two for HEVC).
std::vector<AnnexBUnit> FindAnnexBUnits(const uint8_t* data, size_t length, NalSyntax syntax);

// The unit's NAL type: H.264 the low 5 bits of its header (0 when the buffer ends at
// the start code), HEVC bits 1 to 6 (255 unless two header bytes are in the buffer).
uint8_t NalUnitType(const uint8_t* data, size_t length, const AnnexBUnit& unit, NalSyntax syntax);

// H.264 SPS/PPS, HEVC VPS/SPS/PPS.
bool IsParameterSetType(uint8_t type, NalSyntax syntax);

// Copies every parameter-set unit, start code included, when the buffer holds a complete
// set (SPS and PPS; HEVC also VPS). Otherwise out stays empty and the result is false.
bool ExtractParameterSets(const uint8_t* data, size_t length, NalSyntax syntax,
                          std::vector<uint8_t>& out);

// Appends one encoder packet to out as an access unit for the wire: every NAL unit
// behind a four-byte start code, without trailing zero bytes, and on keyframes the
// parameter sets ahead of the other units.
void AppendWireAccessUnit(const uint8_t* data, size_t length, NalSyntax syntax, bool keyframe,
                          std::vector<uint8_t>& out);

}  // namespace velmor
