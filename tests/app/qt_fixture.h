#pragma once

#include <memory>

#include <QApplication>

#include "tests/support/temp_dir.h"

namespace velmor::test {

// A QApplication on the offscreen platform for the test's lifetime: widgets are built
// and driven, nothing reaches a screen.
class OffscreenApplication {
  public:
    OffscreenApplication() : platform_("QT_QPA_PLATFORM", "offscreen") {
        application_ = std::make_unique<QApplication>(argc_, argv_);
    }

  private:
    ScopedEnv platform_;
    int argc_ = 1;
    char name_[16] = "velmor-tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

}  // namespace velmor::test
