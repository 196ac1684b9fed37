#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/net/network_namespaces.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_audio_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace velmor::test {

// A rectangle of a machine's screen in pixels.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct ScreenPoint {
    int x = 0;
    int y = 0;
};

// `text` in single quotes for the shell, any quote inside closed, escaped and reopened.
std::string ShellQuoted(const std::string& text);

// One person's computer in the scenario: the real application in a network namespace
// of its own, on a screen (Xvfb) of its own, with its own home, runtime folder and
// sound server, so nothing is shared with the other machine but the network. It is
// driven with real X input and read back through its screen and its log.
class ScenarioMachine {
  public:
    // `outputFolder` receives the screenshots, named "<name>-<step>.png", and when the
    // machine goes, the application's log as "<name>.log".
    ScenarioMachine(std::string name, const NetworkNamespace& network, int screenWidth,
                    int screenHeight, std::filesystem::path outputFolder);
    ~ScenarioMachine();
    ScenarioMachine(const ScenarioMachine&) = delete;
    ScenarioMachine& operator=(const ScenarioMachine&) = delete;

    // What of the screen and the sound server did not start; empty when both run.
    std::string NotStarted() const;
    const std::string& Name() const { return name_; }
    const std::string& Display() const { return xvfb_.Display(); }
    // The machine's private sound server, the value for PULSE_SERVER.
    const std::string& SoundServer() const { return pulse_.Server(); }
    // The user's home folder on this machine.
    const std::filesystem::path& Home() const { return home_.Path(); }
    int ScreenWidth() const { return width_; }
    int ScreenHeight() const { return height_; }

    // Writes one line of the user's defaults file before the application starts.
    bool SetDefault(const std::string& key, const std::string& value);
    // Gives the machine `key` as its stored device key, as an earlier run of the
    // application would have left it; its device ID follows from it.
    bool StoreDeviceKey(const std::string& key);
    // Adds NAME=value to the application's environment at its next Launch.
    void SetEnvironment(const std::string& name, const std::string& value);
    // Starts the application as the user would start it on this machine.
    bool Launch();
    ChildProcess& App() { return app_; }

    std::filesystem::path LogFile() const;
    std::string Log() const;
    // Every file of the log folder, one after the other, for what no log may hold.
    std::string AllLogs() const;
    // Waits (bounded) until the log holds `text` `times` times; returns the log.
    std::string WaitForLog(const std::string& text, std::chrono::seconds limit,
                           size_t times = 1) const;

    // The application's main window ("Velmor Remote"), waiting up to `limit` for it to
    // be mapped; "" when none appears.
    std::string WaitForWindow(std::chrono::seconds limit) const {
        return WaitForWindowTitled("Velmor Remote", limit);
    }
    // Where the X window `id` is on the screen; empty when it cannot be asked.
    ScreenRect WindowRect(const std::string& id) const;

    // The whole screen as BGRA rows, every alpha 255; empty when it cannot be read.
    std::vector<uint8_t> ScreenPixels() const;
    // Saves the screen as "<name>-<step>.png" in the output folder; returns the path,
    // or "" when the screen could not be read or the file written.
    std::filesystem::path SaveScreenshot(const std::string& step) const;
    // What the text recogniser reads in `area` of the screen.
    std::string ReadText(const ScreenRect& area) const;
    // The digits the recogniser reads in `area`, for an ID, a code or an address among
    // other text: each line it finds is read on its own for digits alone, and the lines'
    // digits are given one line each, top to bottom.
    std::string ReadDigits(const ScreenRect& area) const;
    // The digits of the single line of text `area` holds, read for digits alone.
    std::string ReadDigitLine(const ScreenRect& area) const;
    // Each line the recogniser finds in `area`, read on its own for `characters` alone
    // and without blanks, one a line, top to bottom: a number and its unit among other
    // text, which a general read may drop or take for letters.
    std::string ReadLines(const ScreenRect& area, const std::string& characters) const;
    // What the X clipboard holds as text; "" when nothing owns it.
    std::string Clipboard() const;
    // The middle of the first place in `area` where the recogniser reads `word`.
    std::optional<ScreenPoint> FindWord(const std::string& word, const ScreenRect& area) const;
    // Waits (bounded) for the X window titled exactly `title`; its id, or "".
    std::string WaitForWindowTitled(const std::string& title, std::chrono::seconds limit) const;
    // Waits (bounded) until the X window `id` holds the keyboard.
    bool WaitForKeyboardIn(const std::string& id, std::chrono::seconds limit) const;
    // How many windows the application shows; a menu is a window of its own.
    size_t VisibleWindowCount() const;

    // Real pointer and keyboard input through the X server, as a person gives it.
    bool Click(int x, int y) const;
    // Where the pointer rests; nullopt when the X server does not say.
    std::optional<ScreenPoint> Pointer() const;
    bool Type(const std::string& text) const;
    bool PressKey(const std::string& keyName) const;
    // Presses `keyName` and keeps it down until KeyUp, as a person resting on a key while
    // something else happens.
    bool KeyDown(const std::string& keyName) const;
    bool KeyUp(const std::string& keyName) const;
    // Holds `keyName` down for `duration`, as a person resting on a key.
    bool HoldKey(const std::string& keyName, std::chrono::milliseconds duration) const;
    // Moves and sizes the X window `id` as a window manager would on the user's behalf.
    bool PlaceWindow(const std::string& id, const ScreenRect& to) const;

    // Runs `command` (a shell line) as a program of this machine's user: on its screen
    // and its sound server, outside the network namespace (neither needs it). Returns
    // what it printed; bounded by `limit`.
    std::string Run(const std::string& command, std::chrono::seconds limit) const;
    // The machine's established TCP connections (ss, one a line, no header).
    std::string EstablishedConnections() const;
    // Cuts the machine off its network (every packet in and out is dropped, as when a
    // cable is pulled; nothing is refused) or joins it again.
    bool CutNetwork(bool cut) const;

    // Asks the application to quit with SIGTERM and waits up to `limit` for it to end:
    // its exit status, -1 when a signal ended it, nothing when it still runs.
    std::optional<int> Terminate(std::chrono::seconds limit);
    // The processes still running in the machine's network namespace.
    std::string ProcessesLeft() const;

  private:
    static constexpr int kTextScale = 3;
    enum class Enlargement { kBlocky, kSmooth };

    std::filesystem::path ReadablePicture(const ScreenRect& area, Enlargement enlargement) const;
    // What the recogniser reads in `area`, as `format` ("" for text, "tsv" for a table of
    // words), with `options` for how it lays out the page.
    std::string Recognise(const ScreenRect& area, const std::string& format,
                          const std::string& options = "",
                          Enlargement enlargement = Enlargement::kBlocky) const;
    // The text of the single line `area` holds, read for `characters` alone; whatever
    // else comes back (blanks, line ends) is dropped.
    std::string ReadLine(const ScreenRect& area, const std::string& characters) const;
    bool X(const std::string& arguments) const;
    bool MovePointer(int x, int y) const;

    std::string name_;
    const NetworkNamespace& network_;
    int width_;
    int height_;
    std::filesystem::path outputFolder_;
    XvfbServer xvfb_;
    PulseAudioServer pulse_{false};
    TempDir home_;
    std::vector<std::string> environment_;
    ChildProcess app_;
};

}  // namespace velmor::test
