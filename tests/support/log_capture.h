#pragma once

#include <chrono>
#include <string_view>

#include "tests/support/hang_limit.h"
#include "tests/support/temp_dir.h"

namespace velmor::test {

// Starts a fresh core logger writing to a folder of its own for the object's lifetime,
// and reads back what reached its file. The logger is asynchronous, so readers wait
// (bounded) for the lines they expect. Reading the file, rather than adding a sink to
// a running logger, never touches the logger's sinks while its worker uses them.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Waits until a logged line contains `text`; false after `timeout`.
    bool WaitFor(std::string_view text, std::chrono::milliseconds timeout = kHangLimit) const;
    // Waits until everything logged before this call has reached the file, then counts
    // the lines that contain `text`. It logs a marker line to know that, and the log
    // folds markers like any other kind of line past a burst: a poll calls CountSoFar.
    int CountAfterFlush(std::string_view text) const;
    // Counts the lines containing `text` that have reached the file so far, logging
    // nothing: for a poll that waits for a count to grow.
    int CountSoFar(std::string_view text) const;

  private:
    TempDir dir_;
};

}  // namespace velmor::test
