// A works on B's desktop through a session tab, as a person does from the first dial to
// the end: the picture, typing and clicking, the clipboard and files, the sound, and
// the end of the session. One scenario carries every step, since each needs the
// session the one before opened.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/running_app.h"
#include "tests/e2e/scenario/history_length.h"
#include "tests/e2e/scenario/scenario_steps.h"
#include "tests/e2e/scenario_test_base.h"
#include "tests/e2e/text_window_on_b.h"
#include "tests/support/audio_signals.h"
#include "tests/support/wait_until.h"

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

using ScenarioSessionTest = ScenarioTestBase;

constexpr const char* kUnattendedPassword = "harbour-lights-47";

// The events as "+code" / "-code" words, auto-repeats left out, for messages.
std::string Describe(const std::vector<KeyEventOnB>& events) {
    std::string out;
    for (const KeyEventOnB& e : events) {
        if (!e.autoRepeat) {
            out += (e.press ? " +" : " -") + std::to_string(e.keycode);
        }
    }
    return out;
}

// Two keys pressed together from `at` on: both pressed, the second with `textHex`, then
// both let go, in whichever order.
bool ChordArrived(const std::vector<KeyEventOnB>& events, size_t at, const std::string& textHex) {
    if (events.size() < at + 4) {
        return false;
    }
    const KeyEventOnB& modifier = events[at];
    const KeyEventOnB& key = events[at + 1];
    const KeyEventOnB& firstUp = events[at + 2];
    const KeyEventOnB& secondUp = events[at + 3];
    const auto isUpOf = [](const KeyEventOnB& up, const KeyEventOnB& down) {
        return !up.press && !up.autoRepeat && up.keycode == down.keycode;
    };
    return modifier.press && key.press && modifier.keycode != key.keycode &&
           key.textHex == textHex &&
           ((isUpOf(firstUp, modifier) && isUpOf(secondUp, key)) ||
            (isUpOf(firstUp, key) && isUpOf(secondUp, modifier)));
}

// One key held: pressed first, let go last, presses and releases alternating between
// (the repeats of a held key), never another key.
bool HeldKeyArrived(const std::vector<KeyEventOnB>& events) {
    if (events.empty() || !events.front().press || events.back().press) {
        return false;
    }
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].keycode != events.front().keycode || events[i].press != (i % 2 == 0)) {
            return false;
        }
    }
    return true;
}

// Raw 16-bit samples of a file, as parec wrote them.
std::vector<int16_t> ReadSamples(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The length in seconds the history file gives the last session with `target`: its
// lines are "when<TAB>target<TAB>outcome<TAB>seconds".
std::optional<int> SessionSecondsIn(const std::string& history, const std::string& target) {
    std::optional<int> seconds;
    std::istringstream lines(history);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');) {
            fields.push_back(field);
        }
        if (fields.size() == 4 && fields[1].find(target) != std::string::npos) {
            seconds = std::atoi(fields[3].c_str());
        }
    }
    return seconds;
}

// The machine's established connections on the session port (9876) or the relay's
// (9880); the signalling connection (9878) stays while the application runs.
std::string SessionConnections(const ScenarioMachine& machine) {
    std::istringstream lines(machine.EstablishedConnections());
    std::string found;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(":9876") != std::string::npos || line.find(":9880") != std::string::npos) {
            found += line + "\n";
        }
    }
    return found;
}

TEST_F(ScenarioSessionTest, AWorksOnBsDesktopThroughItsTab) {
    TwoMachineScenario& scenario = *scenario_;
    ScenarioMachine& machineA = scenario.a;
    ScenarioMachine& machineB = scenario.b;
    StartedMachine a, b;

    // B's desktop lists one system monitor: a program that leaves a mark when it runs.
    const std::filesystem::path monitorMark = machineB.Home() / "monitor-opened";
    const std::filesystem::path applications = machineB.Home() / ".local/share/applications";
    std::filesystem::create_directories(applications);
    std::ofstream(applications / "monitor.desktop")
        << "[Desktop Entry]\nType=Application\nName=Monitor\nCategories=System;Monitor;\n"
           "Exec=sh -c \"echo opened > "
        << monitorMark.string() << "\"\n";

    // Step 2: B sets its unattended password; A dials B's ID and answers with it; A's
    // tab, at 1:1, holds B's whole screen pixel for pixel.
    ASSERT_NO_FATAL_FAILURE(StartBothAndDialB(scenario, a, b, kUnattendedPassword));
    ASSERT_NO_FATAL_FAILURE(ShowTabOneToOne(machineA, a));
    std::optional<ScreenPoint> bOnA = WaitForScreenOn(machineA, machineB, kHangLimit);
    machineA.SaveScreenshot("2-connected");
    machineB.SaveScreenshot("2-connected");
    ASSERT_TRUE(bOnA.has_value()) << "A's tab never held B's screen at 1:1";

    // Step 3: A types into a text window on B and clicks its button.
    const TextWindowOnB textWindow(machineB);
    ASSERT_TRUE(textWindow.Started());
    const ScreenRect area = TextWindowOnB::kArea;
    const auto field = WaitForWord(machineB, "Type", area);
    const auto button = WaitForWord(machineB, "Press", area);
    ASSERT_TRUE(field && button) << "B shows no text window";
    bOnA = WaitForScreenOn(machineA, machineB, kHangLimit);
    ASSERT_TRUE(bOnA.has_value()) << "A's tab never showed B's text window";
    ASSERT_TRUE(machineA.Click(bOnA->x + field->x, bOnA->y + field->y));
    ASSERT_TRUE(machineA.Type("velmor scenario"));
    const std::string typed = WaitForText(machineB, "velmor scenario", area);
    EXPECT_NE(typed.find("velmor scenario"), std::string::npos) << typed;

    // The key pairs behind the text: Shift+1 and Ctrl+C arrive as the chords A's
    // keyboard gave (each key pressed once, then let go once, the second one bringing
    // "!" and Ctrl+C's control character), and a held key repeats and is let go in the
    // end. The events are the window's own, auto-repeats marked by its toolkit.
    const size_t before = textWindow.Keys().size();
    ASSERT_TRUE(machineA.PressKey("shift+1"));
    ASSERT_TRUE(machineA.PressKey("ctrl+c"));
    ASSERT_TRUE(machineA.HoldKey("x", 1500ms));
    const std::vector<KeyEventOnB> keys =
        textWindow.WaitForKeysAfter(before, [](const std::vector<KeyEventOnB>& events) {
            return events.size() > 9 && !events.back().press &&
                   events.back().keycode == events[8].keycode;
        });
    ASSERT_GT(keys.size(), 9u) << Describe(keys);
    EXPECT_TRUE(ChordArrived(keys, 0, "21")) << "Shift+1:" << Describe(keys);
    EXPECT_TRUE(ChordArrived(keys, 4, "03")) << "Ctrl+C:" << Describe(keys);
    EXPECT_TRUE(HeldKeyArrived({keys.begin() + 8, keys.end()})) << "held key:" << Describe(keys);

    ASSERT_TRUE(machineA.Click(bOnA->x + button->x, bOnA->y + button->y));
    const std::string clicked = WaitForText(machineB, "Clicks 1", area);
    EXPECT_NE(clicked.find("Clicks 1"), std::string::npos) << clicked;
    machineA.SaveScreenshot("3-typed-and-clicked");
    machineB.SaveScreenshot("3-typed-and-clicked");

    // Step 4: text copied on B is pasted on A and the other way round; a folder of files
    // copied on A arrives in B's receive folder.
    const auto copy = [](const ScenarioMachine& machine, const std::string& type,
                         const std::string& text) {
        machine.Run("printf %s " + ShellQuoted(text) + " | xclip -selection clipboard -t " + type +
                        " >/dev/null 2>&1",
                    kHangLimit);
    };
    const auto pasted = [](const ScenarioMachine& machine, const std::string& expected) {
        return PollUntil(
            [&machine] {
                return machine.Run("xclip -selection clipboard -o 2>/dev/null", kHangLimit);
            },
            [&expected](const std::string& text) { return text == expected; }, kHangLimit);
    };
    copy(machineB, "UTF8_STRING", "copied on B");
    EXPECT_EQ(pasted(machineA, "copied on B"), "copied on B");
    copy(machineA, "UTF8_STRING", "copied on A");
    EXPECT_EQ(pasted(machineB, "copied on A"), "copied on A");

    const std::filesystem::path folder = machineA.Home() / "Documents/report";
    const std::vector<std::pair<std::string, std::string>> files{
        {"summary.txt", "Quarterly figures, first draft.\n"},
        {"notes/todo.txt", "Send the figures to B.\n"},
        {"data.bin", std::string("\x00\x01\x02\xff binary", 11)}};
    for (const auto& [name, content] : files) {
        std::filesystem::create_directories((folder / name).parent_path());
        std::ofstream(folder / name, std::ios::binary) << content;
    }
    copy(machineA, "text/uri-list", "file://" + folder.string() + "\n");
    const std::filesystem::path received = machineB.Home() / "Downloads/Velmor_Received/report";
    for (const auto& [name, content] : files) {
        const std::string arrived = PollUntil(
            [path = received / name] { return ReadFile(path); },
            [&expected = content](const std::string& got) { return got == expected; }, kHangLimit);
        EXPECT_EQ(arrived, content) << (received / name);
    }
    machineA.SaveScreenshot("4-clipboard-and-files");
    machineB.SaveScreenshot("4-clipboard-and-files");

    // Step 4b: the session menu's actions. "Open Task Manager" opens the system monitor
    // B's desktop lists; "Direct Type Text to Remote" types A's copied text into B's text
    // field, which A clicks first (the button had the keyboard since its click).
    ASSERT_NO_FATAL_FAILURE(ChooseSessionMenuEntry(machineA, a, 2, 0));
    const std::string opened =
        PollUntil([&] { return ReadFile(monitorMark); },
                  [](const std::string& text) { return !text.empty(); }, kHangLimit);
    EXPECT_EQ(opened, "opened\n") << "B's system monitor did not start";
    copy(machineA, "UTF8_STRING", " typed by action");
    ASSERT_TRUE(machineA.Click(bOnA->x + field->x, bOnA->y + field->y));
    ASSERT_TRUE(machineA.PressKey("End"));
    ASSERT_NO_FATAL_FAILURE(ChooseSessionMenuEntry(machineA, a, 2, 2));
    const std::string typedByAction = WaitForText(machineB, "typed by action", area);
    EXPECT_NE(typedByAction.find("typed by action"), std::string::npos) << typedByAction;
    machineB.SaveScreenshot("4-actions");

    // Step 5: a tone played on B's speakers comes out of A's. A listens in short
    // recordings until it hears the tone: on a busy machine the session's stream may
    // reach A seconds late, so the tone lasts past the hang limit of that wait.
    constexpr double kToneHz = 880;
    constexpr int kToneSeconds = std::chrono::seconds(kHangLimit).count() + 10;
    const std::filesystem::path tone = machineB.Home() / "tone.raw";
    {
        const std::vector<int16_t> samples = Sine(kToneHz, 48000 * kToneSeconds, 2);
        std::ofstream(tone, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()),
                   static_cast<std::streamsize>(samples.size() * 2));
    }
    const std::filesystem::path playerPid = machineB.Home() / "player.pid";
    std::thread player([&machineB, &tone, &playerPid] {
        machineB.Run("echo $$ > " + ShellQuoted(playerPid.string()) +
                         " && exec paplay --raw --format=s16le --rate=48000 --channels=2 " +
                         ShellQuoted(tone.string()),
                     std::chrono::seconds(kToneSeconds + 10));
    });
    EXPECT_TRUE(WaitUntil(
        [&machineB] {
            return machineB.Run("pactl list sink-inputs", kHangLimit).find("\"paplay\"") !=
                   std::string::npos;
        },
        kHangLimit, 100ms))
        << "B's player never started";
    const std::filesystem::path heard = machineA.Home() / "heard.raw";
    double toneSeconds = 0;
    size_t recorded = 0;
    WaitUntil(
        [&] {
            machineA.Run(
                "timeout 2 parec --raw --format=s16le --rate=48000 --channels=1 "
                "--device=vsink.monitor > " +
                    ShellQuoted(heard.string()),
                kHangLimit);
            const std::vector<int16_t> samples = ReadSamples(heard);
            recorded += samples.size();
            toneSeconds = SecondsOfToneAt(samples, kToneHz);
            // Half a second of the tone in a recording proves the path; a busy machine
            // may starve A's playback for the rest.
            return toneSeconds >= 0.5;
        },
        kHangLimit, 0ms);
    EXPECT_GT(recorded, 48000u) << "A recorded no sound";
    EXPECT_GE(toneSeconds, 0.5) << "A's speakers did not play B's tone";
    // The player is ended itself: Debian 12's pactl ends no stream ("kill-sink-input N"
    // says "No valid command specified"), and the test waited out the whole tone.
    machineB.Run("kill $(cat " + ShellQuoted(playerPid.string()) + ")", kHangLimit);
    player.join();

    // Step 8: A closes the session's tab from the keyboard (a click on the tab strip's
    // free space, Tab to the session's tab, Delete); both are back on their dashboards,
    // A's history holds the session with its length, and no session connection is left.
    ASSERT_NO_FATAL_FAILURE(CloseFirstTab(machineA, a));
    EXPECT_NE(machineA.WaitForLog("from its tab", kHangLimit).find("from its tab"),
              std::string::npos);
    EXPECT_NE(machineB.WaitForLog("session teardown complete", kHangLimit)
                  .find("session teardown complete"),
              std::string::npos);
    EXPECT_TRUE(WaitForWord(machineA, "Quick", ContentOf(machineA, a.window)).has_value())
        << "A is not back on its dashboard";
    machineA.SaveScreenshot("8-session-ended");
    machineB.SaveScreenshot("8-session-ended");

    const std::string history = PollUntil(
        [&] { return ReadFile(machineA.Home() / ".local/share/Velmor/connection_history.txt"); },
        [&](const std::string& text) { return text.find(b.deviceId) != std::string::npos; },
        kHangLimit);
    const auto seconds = SessionSecondsIn(history, b.deviceId);
    ASSERT_TRUE(seconds.has_value()) << history;
    EXPECT_GT(*seconds, 0) << history;
    ASSERT_TRUE(ClickWord(machineA, "History", MenuColumnOf(machineA, a.window)));
    const std::string length = LengthAsShown(*seconds);
    const ScreenRect content = ContentOf(machineA, a.window);
    const std::string shown =
        PollUntil([&] { return ReadHistoryTop(machineA, content, length); },
                  [&](const std::string& read) { return HoldsLine(read, length); }, kHangLimit);
    machineA.SaveScreenshot("8-history");
    EXPECT_TRUE(HoldsLine(shown, length))
        << "A's history does not show the session's length of " << length << ":\n"
        << shown;

    for (const ScenarioMachine* machine : {&machineA, &machineB}) {
        const std::string left =
            PollUntil([machine] { return SessionConnections(*machine); },
                      [](const std::string& found) { return found.empty(); }, kHangLimit);
        EXPECT_EQ(left, "") << machine->Name() << " still holds a session connection";
    }

    // Step 9: both quit in order, and no log holds the password.
    for (ScenarioMachine* machine : {&machineA, &machineB}) {
        QuitKeepingTheSecret(*machine, kUnattendedPassword);
    }
}

}  // namespace
}  // namespace velmor::test
