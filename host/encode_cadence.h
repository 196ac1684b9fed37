#pragma once

#include <cstdint>
#include <optional>

namespace velmor {

// What the encode loop paces itself by, read once per pass.
struct CadenceInputs {
    // The stream profile: 1 LAN, 2 WAN, 3 bad network, anything else automatic.
    int profile = 0;
    // Network queue delay in ms (round-trip time above its baseline) and the quality
    // controller's congestion flags.
    double queueDelayMs = 0;
    bool congested = false;
    bool severe = false;
    // The profile policy's frame interval for that delay, in µs.
    uint32_t policyIntervalUs = 16'667;
    // Smoothed round-trip time in ms, 0 before the first sample.
    double smoothedRttMs = 0;
    // Every admitted viewer is on the local network.
    bool lanOnly = false;
    // The screen has been changing for more than 29 frames in a row.
    bool sustainedChange = false;
};

struct Cadence {
    int64_t intervalNs = 0;
    // The system-audio bit rate to set alongside; only the automatic profile sets one.
    std::optional<uint32_t> audioBitrate;
};

// The encode loop's frame interval. Fixed for the LAN and bad-network profiles, the
// policy's interval (at most 30 fps) for the WAN profile, and for the automatic profile
// a ladder driven by queue delay, congestion and screen motion that also picks the audio
// bit rate, so audio gives way to the picture on a strained path.
Cadence ComputeEncodeCadence(const CadenceInputs& in);

}  // namespace velmor
