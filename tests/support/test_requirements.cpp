/*
 * True only when the variable is set to exactly "1"; unset or any other value gives false.
 */
#include "tests/support/test_requirements.h"

#include <cstdlib>
#include <string_view>

namespace velmor::test {

bool EveryTestMustRun() {
    const char* value = std::getenv(kRequireAllTestsVariable);
    return value != nullptr && std::string_view(value) == "1";
}

}  // namespace velmor::test
