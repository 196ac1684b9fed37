#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>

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

namespace velmor::test {

// Whether every program is on $PATH: what a test that starts them needs of the machine.
// One that is there but does not start is the test's failure, not a skip.
inline bool ProgramsInstalled(std::initializer_list<const char*> programs) {
    const char* path = std::getenv("PATH");
    for (const char* program : programs) {
        std::istringstream folders(path == nullptr ? "" : path);
        bool found = false;
        for (std::string folder; !found && std::getline(folders, folder, ':');) {
            std::error_code ignored;
            found = !folder.empty() &&
                    std::filesystem::exists(std::filesystem::path(folder) / program, ignored);
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

}  // namespace velmor::test
