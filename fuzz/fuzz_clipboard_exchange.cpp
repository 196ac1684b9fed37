// Drives the clipboard model of tests/clipboard from the fuzzer's bytes, one step a byte:
// copies on either end, new sessions, cuts, stops and refusals. Any step after which an
// end holds, takes or refuses other than a person expects stops the run.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/logger.h"
#include "tests/clipboard/clipboard_exchange_model.h"

namespace {

// A sequence as long as the model test's plays; longer ones add little but time.
constexpr size_t kMaxSteps = 64;

// The exchange logs each copy it reads and applies: a log of its own, and nothing in it.
struct Quiet {
    Quiet() {
        std::string dir = (std::filesystem::temp_directory_path() / "velmor-fuzz-XXXXXX").string();
        if (mkdtemp(dir.data()) == nullptr) {
            abort();
        }
        velmor::common::Logger::Initialize(dir + "/logs", "velmor");
        velmor::common::Logger::SetLevel(velmor::common::LogLevel::kOff);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Quiet quiet;
    using namespace velmor::test::clipmodel;
    const auto steps = StepsFromBytes(std::span(data, std::min(size, kMaxSteps)));
    if (const auto mismatch = Check(steps)) {
        fprintf(stderr, "%s%s", Describe(mismatch->played).c_str(), mismatch->what.c_str());
        abort();
    }
    return 0;
}
