#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/scenario/scenario_machine.h"
#include "tests/e2e/scenario/two_machine_scenario.h"
#include "tests/support/hang_limit.h"

namespace velmor::test {

// What a person does on the two machines, step by step, through their windows. Every
// wait is bounded; a step that cannot go on fails the test with what the screen showed.

// The dashboard's menu column, left in the main window.
inline constexpr int kMenuColumnWidth = 240;

// The main window's area right of the menu column.
ScreenRect ContentOf(const ScenarioMachine& machine, const std::string& window);
// The main window's menu column.
ScreenRect MenuColumnOf(const ScenarioMachine& machine, const std::string& window);
ScreenRect WholeScreenOf(const ScenarioMachine& machine);

// The lines of the identity block at the foot of the menu column: the device ID and the
// access code, laid out from the window's bottom edge whatever the window's height.
ScreenRect IdLineOf(const ScenarioMachine& machine, const std::string& window);
ScreenRect AccessCodeLineOf(const ScenarioMachine& machine, const std::string& window);
// What the window's own copy button beside its ID (or its access code) puts on the
// clipboard, as digits; "" when nothing of the right length came (bounded).
std::string CopyIdFromWindow(const ScenarioMachine& machine, const std::string& window);
std::string CopyAccessCodeFromWindow(const ScenarioMachine& machine, const std::string& window);

// Waits (bounded by `limit`) until the recogniser finds `word` in `area`.
std::optional<ScreenPoint> WaitForWord(const ScenarioMachine& machine, const std::string& word,
                                       const ScreenRect& area,
                                       std::chrono::seconds limit = kHangLimit);
bool ClickWord(const ScenarioMachine& machine, const std::string& word, const ScreenRect& area);
// Waits (bounded by `limit`) until the recogniser reads `text` somewhere in `area`; what
// it read last.
std::string WaitForText(const ScenarioMachine& machine, const std::string& text,
                        const ScreenRect& area, std::chrono::seconds limit = kHangLimit);

// Answers the password window a dial opened with `secret` and Return, typed once the
// window holds the keyboard: typed as soon as it showed, on a busy machine the first
// characters went to the window below it and the host refused the rest.
void AnswerPasswordWindow(const ScenarioMachine& machine, const std::string& secret);

// B sets an unattended password through its own Settings page, typed twice into the
// form, and its log confirms it.
void SetUnattendedPassword(ScenarioMachine& machine, const StartedMachine& started,
                           const std::string& password);

// Types `deviceId` into the dashboard's dial field and presses Connect.
void Dial(ScenarioMachine& machine, const StartedMachine& started, const std::string& deviceId);

// A types `deviceId` into the dashboard's dial field, presses Connect and answers the
// password window with `password`.
void DialWithPassword(ScenarioMachine& machine, const StartedMachine& started,
                      const std::string& deviceId, const std::string& password);

// A dials again the host its dashboard's dial field still names (the last one dialled)
// and answers the password window with `password`.
void DialAgainWithPassword(ScenarioMachine& machine, const StartedMachine& started,
                           const std::string& password);

// Once B let the session go, A closes its ended tab (the strip's first), dials B again
// and answers with `password`, and B accepts A as the second session of A's run.
void DialBAgainOnceItLetTheSessionGo(TwoMachineScenario& scenario, const StartedMachine& a,
                                     const std::string& password);

// Closes the first tab of the machine's window from the keyboard: a click on the tab
// strip's free space gives the strip the focus, Tab reaches the first tab, Delete
// closes it. (The tab's small close mark is beyond the recogniser.)
void CloseFirstTab(ScenarioMachine& machine, const StartedMachine& started);

// Both machines start; B sets `password` as its unattended password; A, its window
// filling its screen, dials B's ID and answers with the password; B accepts, and A
// opens the session's tab.
void StartBothAndDialB(TwoMachineScenario& scenario, StartedMachine& a, StartedMachine& b,
                       const std::string& password);

// Makes the main window fill the screen, as a person maximises it to see a remote
// screen whole.
void FillScreenWith(ScenarioMachine& machine, const StartedMachine& started);

// Picks an entry of the active session tab's Session menu from the keyboard, as a person
// may: `submenu` 0 View, 1 Screens, 2 Actions, then the `entry`th entry that can be
// chosen (the arrow keys pass over greyed entries and separators).
void ChooseSessionMenuEntry(ScenarioMachine& machine, const StartedMachine& started, int submenu,
                            int entry);

// Shows the active session tab at one host pixel per screen pixel (Session, View, 1:1).
void ShowTabOneToOne(ScenarioMachine& machine, const StartedMachine& started);

// Where the whole of `shown`'s screen sits, pixel for pixel, on `viewer`'s screen;
// nothing when it is not there now.
std::optional<ScreenPoint> FindScreenOn(const ScenarioMachine& viewer,
                                        const ScenarioMachine& shown);
// The same, waiting (bounded by `limit`) for the picture to settle.
std::optional<ScreenPoint> WaitForScreenOn(const ScenarioMachine& viewer,
                                           const ScenarioMachine& shown,
                                           std::chrono::seconds limit);

// Quits the machine with a termination signal and expects an orderly exit and no log
// that holds `secret`.
void QuitKeepingTheSecret(ScenarioMachine& machine, const std::string& secret);

}  // namespace velmor::test
