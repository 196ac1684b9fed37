#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/logger.h"
#include "tests/support/temp_home.h"

namespace velmor::test {

// A private data folder and a log file of the test's own, so a test can check both
// what lands on disk and what reaches the log.
class AuthTestEnvironment : public ::testing::Test {
  protected:
    // Initialize keeps a logger that is already running (an earlier test in the same
    // process may have started the default one), so end it first.
    void SetUp() override {
        common::Logger::Shutdown();
        common::Logger::Initialize(logs_.string(), "velmor");
    }
    void TearDown() override { common::Logger::Shutdown(); }

    std::filesystem::path DataDir() const { return home_.AppData(); }
    std::filesystem::path AuthFile() const { return DataDir() / "auth.dat"; }

    // Everything logged so far. The logger writes asynchronously, so it is shut down
    // to drain its queue and started again on the same file.
    std::string LogText() {
        common::Logger::Shutdown();
        std::string text = ReadFile(logs_ / "velmor.log");
        common::Logger::Initialize(logs_.string(), "velmor");
        return text;
    }

    TempHome home_;
    std::filesystem::path logs_ = home_.Path() / "test-logs";
};

}  // namespace velmor::test
