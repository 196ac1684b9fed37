#pragma once

// The pictures of tile keyframes: the half-size YUV 4:2:0 picture of a low-bandwidth
// keyframe together with the full-size picture the viewer rebuilds from it, and the
// checks made on a captured picture before it becomes a keyframe.

#include <cstdint>
#include <vector>

namespace velmor {

// Halves a packed BGRA picture, each output byte the rounded mean of a 2x2 block.
// Nothing when width or height is below 2. `destination` holds (width / 2) x
// (height / 2) pixels.
void Downscale2x2Rgba(const uint8_t* source, int32_t width, int32_t height, uint8_t* destination);

// Builds a low-bandwidth keyframe of a packed width x height picture (both at least 2):
// `payload` becomes the half-size picture's YUV 4:2:0 (LowBandwidthKeyframeBytes long),
// and `viewerPicture` (width x height pixels) exactly what the viewer shows after
// decoding it. `halfSize` is working room kept between keyframes.
void BuildLowBandwidthKeyframe(const uint8_t* picture, uint32_t width, uint32_t height,
                               std::vector<uint8_t>& halfSize, std::vector<uint8_t>& payload,
                               uint8_t* viewerPicture);

// The mean colour of a w x h block of a packed BGRA picture, opaque, as the tile codecs
// load a pixel (blue in the lowest byte).
uint32_t MeanColour(const uint8_t* topLeft, int32_t stride, int32_t w, int32_t h);

// Whether a captured picture came back with blank bands: some rows all zero, but fewer
// than half of them (a screen that is half black or more is taken as it is). `zeroRows`
// receives the count.
bool HasBlankBands(const uint8_t* picture, uint32_t width, uint32_t height, int32_t& zeroRows);

// The keyframe log's blank flag: a picture under 16,376 bytes, or one whose every 4093rd
// pixel has the colour (alpha aside) of the first.
bool KeyframeLooksBlank(const uint8_t* picture, uint64_t frameBytes);

}  // namespace velmor
