/*
 * Checks the Annex B helpers over hand-built streams with 3- and 4-byte start codes.
 * FindAnnexBUnits and NalUnitType locate and classify units, the VideoEncoder extractors copy a
 * keyframe's parameter sets, and AppendWireAccessUnit rewrites a packet for sending. The fixtures'
 * first bytes carry the standard unit types. 0x67, 0x68 and 0x65 are H.264 SPS, PPS and IDR (types
 * 7, 8, 5); 0x40, 0x42, 0x44 and 0x26 are HEVC VPS, SPS, PPS and an IDR slice.
 */
#include <gtest/gtest.h>

#include <vector>

#include "capture/video_encoder.h"
#include "protocol/annexb_units.h"

namespace velmor {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

const Bytes kLong = {0, 0, 0, 1};
const Bytes kShort = {0, 0, 1};
const Bytes kSps = {0x67, 0x42, 0x00, 0x1F, 0xAB};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x21};
const Bytes kVps = {0x40, 0x01, 0x0C, 0x01};
const Bytes kHevcSps = {0x42, 0x01, 0x01, 0x60};
const Bytes kHevcPps = {0x44, 0x01, 0xC1, 0x72};
const Bytes kHevcIdr = {0x26, 0x01, 0xAF, 0x09};

bool ExtractH264(const Bytes& in, Bytes& out) {
    return VideoEncoder::ExtractSpsPps(in.data(), in.size(), out);
}
bool ExtractHevc(const Bytes& in, Bytes& out) {
    return VideoEncoder::ExtractVpsSpsPps(in.data(), in.size(), out);
}

TEST(ParameterSetExtractionTest, H264KeepsEachUnitWithItsOwnStartCode) {
    const Bytes keyframe = Concat({kLong, kSps, kShort, kPps, kLong, kIdr});
    // The preset bytes show that out is replaced, not appended to.
    Bytes out = {9, 9};
    ASSERT_TRUE(ExtractH264(keyframe, out));
    // Start codes are copied as found, so the short one before the PPS stays short.
    EXPECT_EQ(out, Concat({kLong, kSps, kShort, kPps}));

    const Bytes withoutPps = Concat({kLong, kSps, kLong, kIdr});
    EXPECT_FALSE(ExtractH264(withoutPps, out));
    // A failed extraction leaves out empty rather than holding partial sets.
    EXPECT_TRUE(out.empty());

    // Every unit of a wanted type is copied, in stream order.
    const Bytes secondSps = Concat({kLong, kSps, kLong, kPps, kLong, kSps, kLong, kIdr});
    ASSERT_TRUE(ExtractH264(secondSps, out));
    EXPECT_EQ(out, Concat({kLong, kSps, kLong, kPps, kLong, kSps}));
}

TEST(ParameterSetExtractionTest, HevcNeedsAllThreeSets) {
    const Bytes keyframe =
        Concat({kLong, kVps, kLong, kHevcSps, kShort, kHevcPps, kLong, kHevcIdr});
    Bytes out;
    ASSERT_TRUE(ExtractHevc(keyframe, out));
    EXPECT_EQ(out, Concat({kLong, kVps, kLong, kHevcSps, kShort, kHevcPps}));

    const Bytes missing[] = {
        Concat({kLong, kHevcSps, kLong, kHevcPps, kLong, kHevcIdr}),
        Concat({kLong, kVps, kLong, kHevcPps, kLong, kHevcIdr}),
        Concat({kLong, kVps, kLong, kHevcSps, kLong, kHevcIdr}),
    };
    for (const Bytes& buffer : missing) {
        EXPECT_FALSE(ExtractHevc(buffer, out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(ParameterSetExtractionTest, ShortAndMissingInputs) {
    Bytes out = {1};
    // A null buffer fails and still empties out, even with a nonzero size.
    EXPECT_FALSE(VideoEncoder::ExtractSpsPps(nullptr, 10, out));
    EXPECT_TRUE(out.empty());
    const Bytes tiny = {0, 0, 1};
    EXPECT_FALSE(ExtractH264(tiny, out));
    const Bytes fourBytes = {0, 0, 1, 0x67};
    EXPECT_FALSE(ExtractHevc(fourBytes, out));
    // Start codes only, and sets whose start code ends the buffer.
    const Bytes codesOnly = {0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_FALSE(ExtractH264(codesOnly, out));
    EXPECT_FALSE(ExtractHevc(codesOnly, out));
    EXPECT_TRUE(out.empty());
}

TEST(AnnexBUnitsTest, FindsUnitsAndTheirTypes) {
    const Bytes stream = Concat({kLong, kSps, kShort, kPps, kLong, kIdr});
    const auto units = FindAnnexBUnits(stream.data(), stream.size(), NalSyntax::kH264);
    ASSERT_EQ(units.size(), 3u);
    // The SPS unit spans 0 to 9 with its payload at 4. The PPS unit starts at 9, and its 3-byte
    // code puts its payload at 12. The IDR ends the 25-byte stream.
    EXPECT_EQ(units[0].start, 0u);
    EXPECT_EQ(units[0].payloadStart, 4u);
    EXPECT_EQ(units[0].end, 9u);
    EXPECT_EQ(units[1].payloadStart, 12u);
    EXPECT_EQ(units[2].end, stream.size());
    const uint8_t types[] = {7, 8, 5};
    for (size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(NalUnitType(stream.data(), stream.size(), units[i], NalSyntax::kH264), types[i]);
    }
}

TEST(AnnexBUnitsTest, WireAccessUnitUsesLongStartCodesAndPutsParameterSetsFirst) {
    const Bytes sei = {0x06, 0x05, 0x01, 0x80};
    // As an encoder may write it: short start codes, a trailing zero, SEI before the sets.
    const Bytes packet = Concat({kShort, sei, {0}, kLong, kSps, kShort, kPps, kShort, kIdr});
    Bytes keyframe;
    // For a keyframe, the SPS and PPS move ahead of the SEI and every start code becomes 4 bytes.
    // Without the keyframe flag, units keep stream order but still get long codes.
    AppendWireAccessUnit(packet.data(), packet.size(), NalSyntax::kH264, true, keyframe);
    EXPECT_EQ(keyframe, Concat({kLong, kSps, kLong, kPps, kLong, sei, kLong, kIdr}));

    Bytes delta;
    AppendWireAccessUnit(packet.data(), packet.size(), NalSyntax::kH264, false, delta);
    EXPECT_EQ(delta, Concat({kLong, sei, kLong, kSps, kLong, kPps, kLong, kIdr}));

    const Bytes hevc = Concat({kShort, kVps, kShort, kHevcSps, kLong, kHevcPps, kShort, kHevcIdr});
    Bytes hevcUnit;
    // HEVC keyframes get the same treatment, with the VPS kept ahead of the SPS and PPS.
    AppendWireAccessUnit(hevc.data(), hevc.size(), NalSyntax::kHevc, true, hevcUnit);
    EXPECT_EQ(hevcUnit, Concat({kLong, kVps, kLong, kHevcSps, kLong, kHevcPps, kLong, kHevcIdr}));
}

}  // namespace
}  // namespace velmor
