#pragma once

#include <gtest/gtest.h>

namespace velmor::test {

// The switch that makes every test run: set to 1 (CI sets it), a test whose machine
// lacks what it needs fails instead of skipping.
inline constexpr const char* kRequireAllTestsVariable = "VELMOR_REQUIRE_ALL_TESTS";

bool EveryTestMustRun();

}  // namespace velmor::test

// Leaves the test, from its body or its fixture's SetUp, unless `available` holds. On a
// developer's machine without Xvfb, root or network namespaces that is a skip; where
// every test must run it is a failure, so such a run can never pass by skipping.
#define VELMOR_SKIP_UNLESS(available, why)                                          \
    do {                                                                            \
        if (!(available)) {                                                         \
            if (::velmor::test::EveryTestMustRun()) {                               \
                FAIL() << (why) << " (" << ::velmor::test::kRequireAllTestsVariable \
                       << "=1: no test may skip)";                                  \
            }                                                                       \
            GTEST_SKIP() << (why);                                                  \
        }                                                                           \
    } while (false)
