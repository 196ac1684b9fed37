// Plays the bytes as steps of a host starting and ending meetings and presenting, and of
// four guests dialling its meeting, switching their devices, presenting, chatting,
// leaving, being cut off and reading that their session ends (two bytes a step, see
// tests/host/meeting_membership_model.h), against the real call registry, upstream
// readers and host connections, and stops at the first rule the model finds broken.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "tests/host/meeting_membership_model.h"

// The call features are a setting of the user's: the model switches them on in a home of
// its own, never in the home of whoever runs the fuzzer.
namespace {
char folder[] = "/tmp/velmor-meeting-model-XXXXXX";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    for (const char* variable :
         {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        ::setenv(variable, folder, 1);
    }
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto steps = velmor::test::MeetingStepsFromBytes(std::span(data, size));
    if (const auto broken = velmor::test::MeetingMembershipModel::Play(steps)) {
        std::fprintf(stderr, "%s\n", broken->c_str());
        std::abort();
    }
    return 0;
}
