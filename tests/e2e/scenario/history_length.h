#pragma once

#include <string>

#include "tests/e2e/scenario/scenario_machine.h"

namespace velmor::test {

// A session's length as the history list shows it: "58 s", "2 min".
std::string LengthAsShown(int seconds);

// What the recogniser reads in the pieces of text at the top of the History page whose
// content area is `content` (where its first row's length stands), one a line, up to the
// first that reads `shown`.
std::string ReadHistoryTop(const ScenarioMachine& machine, const ScreenRect& content,
                           const std::string& shown);

// Whether `read` (ReadHistoryTop's) holds `shown` as one of its lines.
bool HoldsLine(const std::string& read, const std::string& shown);

}  // namespace velmor::test
