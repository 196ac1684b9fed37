// Drives the clipboard model of tests/clipboard from the fuzzer's bytes, one step per two
// bytes: copies on either end, dials, a person ending the session, the link failing and
// coming back, stops, silent sessions given up and each end's watcher, reader and apply
// worker stepping side by side. Any step after which an end takes, refuses or keeps other
// than a person expects stops the run.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/logger.h"
#include "tests/clipboard/clipboard_exchange_model.h"

namespace {

// Sequences as long as the model test's; longer ones add little but time.
constexpr size_t kMaxBytes = 300;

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
    const auto steps = ClipStepsFromBytes(std::span(data, std::min(size, kMaxBytes)));
    if (const auto broken = ClipboardModel::Play(steps)) {
        fprintf(stderr, "%s", broken->c_str());
        abort();
    }
    return 0;
}
