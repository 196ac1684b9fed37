/*
 * Maps the stream profile and network readings to a frame interval in nanoseconds. Only the
 * automatic profile also picks an audio bit rate. The automatic ladder checks rungs from slowest
 * to fastest and returns the first that matches.
 */
#include "host/encode_cadence.h"

namespace velmor {
namespace {

// Nanoseconds per frame, e.g. 66,666,000 ns is about 15 fps.
constexpr int64_t k15Fps = 66'666'000;
constexpr int64_t k20Fps = 50'000'000;
constexpr int64_t k30Fps = 33'333'000;
constexpr int64_t k40Fps = 25'000'000;
constexpr int64_t k50Fps = 20'000'000;
constexpr int64_t k60Fps = 16'667'000;

Cadence AutomaticCadence(const CadenceInputs& in) {
    const double q = in.queueDelayMs;
    const double r = in.smoothedRttMs;
    const bool o = in.congested;
    const bool n = in.severe;
    const uint32_t m = in.policyIntervalUs;
    // A path that is not known to be a fast LAN gets the thriftier audio rates.
    const bool frugal = in.lanOnly ? (r > 60 || (q >= 25 && o)) : true;
    const uint32_t reduced = frugal ? 32'000 : 48'000;
    const uint32_t full = frugal ? 32'000 : 64'000;

    // A steadily changing screen has no 50 fps rung.
    if (in.sustainedChange) {
        if (q >= 80 || (q >= 58 && n))
            return {k15Fps, 16'000};
        if (q >= 52 || (n && q >= 38))
            return {k20Fps, 24'000};
        // r == 0 means no RTT sample yet, so a frugal path starts at 30 fps.
        if (q >= 38 || (o && q >= 27) || (frugal && r == 0))
            return {k30Fps, 32'000};
        if (q >= 27 || (o && q >= 22) || (frugal && r > 90))
            return {k40Fps, reduced};
        return {k60Fps, full};
    }
    if (q >= 80 || (q >= 65 && n))
        return {k15Fps, 16'000};
    if (m >= 100'000 || n || q >= 52)
        return {k20Fps, 24'000};
    if (m > 44'999 || (o && q >= 32) || (frugal && r == 0))
        return {k30Fps, 32'000};
    // E.g. q=30, m=16,667, no flags, LAN-only, r=10: not frugal, and no earlier rung matches, so
    // q>=25 gives 40 fps at 48,000.
    if (m > 21'999 || q >= 25 || (frugal && r > 90))
        return {k40Fps, reduced};
    if (q >= 18)
        return {k50Fps, reduced};
    return {k60Fps, full};
}

}  // namespace

Cadence ComputeEncodeCadence(const CadenceInputs& in) {
    switch (in.profile) {
        case 1:
            return {k60Fps, std::nullopt};
        case 3:
            return {k15Fps, std::nullopt};
        case 2:
            return {
                static_cast<int64_t>(in.policyIntervalUs < 33'334 ? 33'333 : in.policyIntervalUs) *
                    1'000,
                std::nullopt};
        default:
            return AutomaticCadence(in);
    }
}

}  // namespace velmor
