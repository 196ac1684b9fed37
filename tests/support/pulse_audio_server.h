#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace velmor::test {

// A private PulseAudio daemon with two null sinks: "vsink" (stereo, the default
// output) and "vmic" (mono, whose monitor the tests use as a microphone). With
// `exportServer` it is $PULSE_SERVER while it runs; a second daemon beside it stands
// for another machine.
class PulseAudioServer {
  public:
    explicit PulseAudioServer(bool exportServer = true);
    ~PulseAudioServer();

    bool Started() const { return started_; }
    // Stops the daemon, as a crash or a restart of the sound server does.
    void Kill();
    // Starts it (again) at the same address; false when it does not come up.
    bool Launch();
    // "unix:<folder>/native", the value for PULSE_SERVER.
    const std::string& Server() const { return server_; }
    bool SetDefaultSource(const std::string& source);
    bool SetDefaultSink(const std::string& sink);
    // Loads one more module, `module` with its arguments.
    bool LoadModule(const std::vector<std::string>& module);
    // Unloads every loaded module of that name.
    bool UnloadModule(const std::string& module);

  private:
    bool Pactl(const std::vector<std::string>& args);

    TempDir folder_;
    ChildProcess daemon_;
    std::string server_;
    bool started_ = false;
    std::unique_ptr<ScopedEnv> serverEnv_;
};

// Runs a program to its end; false when it fails or outlives `timeout` (then killed).
bool RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace velmor::test
