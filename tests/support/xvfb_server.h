#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace velmor::test {

// A private Xvfb on a free display number, exported as $DISPLAY while it runs.
class XvfbServer {
  public:
    // 24-bit screen of the given size. Check Started() before use.
    explicit XvfbServer(int width = 1280, int height = 800);
    ~XvfbServer();

    bool Started() const { return !display_.empty(); }
    // ":N"
    const std::string& Display() const { return display_; }
    // Ends the server under its clients, as a crash or a logout does: every client's
    // connection closes. $DISPLAY keeps naming it.
    void Stop() { process_.Stop(); }

  private:
    ChildProcess process_;
    std::string display_;
    std::unique_ptr<ScopedEnv> displayEnv_;
};

}  // namespace velmor::test
