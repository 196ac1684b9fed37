#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "tests/support/build_tree_path.h"
#include "tests/support/probe_process.h"

namespace velmor::test {

// Starts busy_screen_host_probe in `host`, a meeting host presenting a `width` x `height`
// screen that changes wholly 30 times a second, admitting `password`: the port it listens
// on, or nothing when it did not start or never listened within `limit`.
inline std::optional<std::string> StartBusyScreenHost(Probe& host, const std::string& password,
                                                      const std::string& width,
                                                      const std::string& height,
                                                      std::chrono::milliseconds limit) {
    if (!host.Start({InBuildTree(VELMOR_BUSY_SCREEN_HOST_PROBE), password, width, height}))
        return std::nullopt;
    const auto listening = host.WaitForPrefix(0, "port ", limit);
    if (!listening)
        return std::nullopt;
    return listening->substr(5, listening->find(" at=") - 5);
}

}  // namespace velmor::test
