// Plays the received-files model (tests/clipboard/received_files_model.h) from the
// fuzzer's bytes: transfers that replace files and make folders, kills at any step of them
// and of the sweeps, the person's own edits, sweeps and starts, in a fresh receive folder
// for each input. A broken rule names the step and ends the run.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "tests/clipboard/received_files_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each step writes to the disk; longer inputs reach no state a shorter one cannot.
    constexpr size_t kMostBytes = 256;
    if (size > kMostBytes) {
        return 0;
    }
    const std::vector<velmor::test::FilesStep> steps =
        velmor::test::StepReader(std::span(data, size)).Steps();
    const velmor::test::ModelFolder folder;
    if (folder.Path().empty()) {
        std::fprintf(stderr, "no folder to play in\n");
        std::abort();
    }
    velmor::test::ReceivedFilesModel model(folder.Path());
    for (size_t i = 0; i < steps.size(); ++i) {
        if (const auto broken = model.Play(steps[i])) {
            std::fprintf(stderr, "step %zu of %s: %s\n", i + 1,
                         velmor::test::Describe(steps).c_str(), broken->c_str());
            std::abort();
        }
    }
    return 0;
}
