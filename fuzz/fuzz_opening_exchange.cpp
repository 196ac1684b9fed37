// Feeds arbitrary bytes as the viewer's side of the opening exchange to the host.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/logger.h"
#include "host/session_auth.h"
#include "platform/clock.h"
#include "platform/main_queue.h"
#include "tests/support/discarded_activity.h"

namespace {

struct Setup {
    Setup() {
        // A data folder of our own, so no real auth.dat is ever read.
        std::string dir = (std::filesystem::temp_directory_path() / "velmor-fuzz-XXXXXX").string();
        if (mkdtemp(dir.data()) == nullptr) {
            abort();
        }
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
        velmor::common::Logger::Initialize(dir + "/logs", "velmor");
        velmor::common::Logger::SetLevel(velmor::common::LogLevel::kOff);
    }
    velmor::platform::ManualClock clock;
    velmor::platform::ScopedClockOverride useClock{clock};
    velmor::sessionauth::TemporaryAccessCode accessCode;
    velmor::sessionauth::PeerLockout lockout;
    velmor::sessionauth::KnownDevices knownDevices{""};
    velmor::sessionauth::AdmissionShared shared;
    velmor::test::DiscardedActivity unheard;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    // Past any lockout delay, so every input reaches the secret check.
    setup.clock.AdvanceMs(31000);
    size_t offset = 0;
    const velmor::sessionauth::ExchangeIo io{[](std::span<const uint8_t>) { return true; },
                                             [&](std::span<uint8_t> out) {
                                                 if (size - offset < out.size()) {
                                                     return false;
                                                 }
                                                 std::memcpy(out.data(), data + offset, out.size());
                                                 offset += out.size();
                                                 return true;
                                             }};
    (void)velmor::sessionauth::AuthorizeOver(
        {setup.accessCode, setup.lockout, setup.knownDevices, setup.shared, setup.unheard.journal},
        io, "Fuzz", "fuzz-peer", velmor::sessionauth::DeviceKey{});
    // The journal's lines wait for the interface thread, which this is.
    velmor::platform::PumpMainQueue();
    return 0;
}
