#pragma once

// A host on the X screen of $DISPLAY and a viewer that compares what it shows with a
// picture the test expects, each in a process of its own (x_screen_host_probe.cpp and
// picture_viewer_probe.cpp), for tests of what a viewer ends on.

#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/build_tree_path.h"
#include "tests/support/hang_limit.h"
#include "tests/support/probe_process.h"

namespace velmor::test {

// Every core this process may run on, as a list such as "2,3,4" (the host keeps to it).
inline std::string AllowedCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::string list;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return list;
    for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (!CPU_ISSET(core, &allowed))
            continue;
        if (!list.empty())
            list += ',';
        list += std::to_string(core);
    }
    return list;
}

// Starts the host on the cores this process may use, admitting `password`, and the
// viewer dialled to it with that password.
inline void StartPictureProbes(Probe& host, Probe& viewer, const std::string& password) {
    ASSERT_TRUE(host.Start({InBuildTree(VELMOR_X_SCREEN_HOST_PROBE), password, AllowedCores()}));
    const auto listening = host.WaitForPrefix(0, "port ", kHangLimit);
    ASSERT_TRUE(listening) << "the host never listened";
    const std::string port = listening->substr(5, listening->find(" at=") - 5);
    ASSERT_TRUE(viewer.Start({InBuildTree(VELMOR_PICTURE_VIEWER_PROBE), port, password}));
}

// Gives the viewer `pixels` (`width` x `height` BGRA, written to the file `path`) as the
// `ordinal`th picture it must show, and waits for it to: the line that ended the wait,
// "exact N" or "ended DETAIL" when the session ended first; nothing when neither came
// within the hang limit.
inline std::optional<std::string> WaitUntilShownExactly(Probe& viewer,
                                                        const std::vector<uint8_t>& pixels,
                                                        int width, int height,
                                                        const std::string& path, int ordinal) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(pixels.data()),
               static_cast<std::streamsize>(pixels.size()));
    const size_t from = viewer.LineCount();
    viewer.Say("expect " + std::to_string(width) + " " + std::to_string(height) + " " + path);
    return viewer.WaitForLine(
        from,
        [&](const std::string& line) {
            return line.starts_with("exact " + std::to_string(ordinal) + " ") ||
                   line.starts_with("ended ");
        },
        kHangLimit);
}

}  // namespace velmor::test
