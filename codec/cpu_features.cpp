/*
 * Detects once per process whether AVX2 can be used, checking both the CPU feature bits and that
 * the operating system has enabled the wider register state.
 */
#include "codec/cpu_features.h"

#include <cpuid.h>

#include <cstdint>

namespace velmor {

namespace {

bool DetectAvx2() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Leaf 7 holds the AVX2 flag, so a CPU whose highest leaf is below 7 counts as lacking it.
    if (__get_cpuid_max(0, nullptr) < 7) {
        return false;
    }
    __cpuid(1, eax, ebx, ecx, edx);
    constexpr unsigned int kOsXsave = 1u << 27;
    constexpr unsigned int kAvx = 1u << 28;
    if ((ecx & (kOsXsave | kAvx)) != (kOsXsave | kAvx)) {
        return false;
    }
    // The operating system saves the XMM and YMM registers across context switches.
    uint32_t xcrLow = 0, xcrHigh = 0;
    __asm__("xgetbv" : "=a"(xcrLow), "=d"(xcrHigh) : "c"(0));
    if ((xcrLow & 0x6) != 0x6) {
        return false;
    }
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    // Leaf 7, subleaf 0, EBX bit 5 is the AVX2 flag.
    return (ebx & (1u << 5)) != 0;
}

}  // namespace

bool HasAvx2Support() {
    static const bool supported = DetectAvx2();
    return supported;
}

}  // namespace velmor
