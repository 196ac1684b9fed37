#pragma once

#include <gtest/gtest.h>

// Leaves the test, from its body or its fixture's SetUp, unless `available` holds: on a
// machine without Xvfb, root or network namespaces that is a skip with its reason.
// scripts/run-tests.sh lists every skip at the end of the run, and under .ci/run a skip
// that .ci/allowed-skips does not name fails it, so CI can never pass by skipping.
#define VELMOR_SKIP_UNLESS(available, why) \
    do {                                   \
        if (!(available)) {                \
            GTEST_SKIP() << (why);         \
        }                                  \
    } while (false)
