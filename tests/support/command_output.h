#pragma once

#include <cstdio>
#include <string>

namespace velmor::test {

// What `command` (run by the shell) printed on its standard output.
inline std::string CommandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    pclose(pipe);
    return output;
}

}  // namespace velmor::test
