/*
 * Drives one simulated machine for the end-to-end scenarios: a private home folder, its own Xvfb
 * screen and PulseAudio server, and the application run inside the machine's network namespace.
 * Input goes through xdotool on that screen. Reading goes through screenshots: an area is turned
 * into an enlarged dark-on-light PNG and passed to tesseract. Its TSV output gives word positions
 * (FindWord) or line boxes that are each read again on their own (ReadLines). SetEnvironment only
 * affects a later Launch, which copies the collected variables into the command.
 */
#include "tests/e2e/scenario/scenario_machine.h"

#include <signal.h>
#include <sys/stat.h>

#include <QImage>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tests/app/running_app.h"
#include "tests/e2e/scenario/readable_picture.h"
#include "tests/support/build_tree_path.h"
#include "tests/support/hang_bounded_command.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_screen_pixels.h"

namespace velmor::test {
namespace {

// The number after `name=` in xdotool's --shell output; 0 when it is missing.
int ShellValue(const std::string& shell, const std::string& name) {
    // atoi reads the digits after '=' and stops at the newline. For example, in "X=40\nY=12" the
    // name "Y" gives 12.
    const size_t at = shell.find(name + "=");
    return at == std::string::npos ? 0 : std::atoi(shell.c_str() + at + name.size() + 1);
}

}  // namespace

// Wraps the text in single quotes for sh, turning each embedded quote into '\'' (close, escaped
// quote, reopen). So it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

ScenarioMachine::ScenarioMachine(std::string name, const NetworkNamespace& network, int screenWidth,
                                 int screenHeight, std::filesystem::path outputFolder)
    : name_(std::move(name)),
      network_(network),
      width_(screenWidth),
      height_(screenHeight),
      outputFolder_(std::move(outputFolder)),
      xvfb_(screenWidth, screenHeight) {
    std::filesystem::create_directories(outputFolder_);
    // These are the folders Launch points the XDG variables at, created before the app starts.
    for (const char* folder : {".config/Velmor", ".local/share", ".local/state", "Downloads"}) {
        std::filesystem::create_directories(home_ / folder);
    }
    std::filesystem::create_directories(home_ / "runtime");
    // Under the XDG base-directory rules, XDG_RUNTIME_DIR must be accessible only by its owner.
    chmod((home_ / "runtime").c_str(), 0700);
}

ScenarioMachine::~ScenarioMachine() {
    // The app is stopped first, so the logs are copied only after it has stopped writing them.
    app_.Stop(kHangLimit);
    // The home goes with the machine; its log stays beside the screenshots, for a
    // failure to be read afterwards.
    std::ofstream(outputFolder_ / (name_ + ".log")) << AllLogs();
}

// Lists the helper servers that did not start, each followed by "; ", and is empty when both
// started.
std::string ScenarioMachine::NotStarted() const {
    std::string missing;
    if (!xvfb_.Started()) {
        missing += name_ + "'s Xvfb did not start; ";
    }
    if (!pulse_.Started()) {
        missing += name_ + "'s PulseAudio did not start; ";
    }
    return missing;
}

// Writes the key with the folder at 0700 and the file at 0600. Returns false when the write or the
// final chmod fails.
bool ScenarioMachine::StoreDeviceKey(const std::string& key) {
    const std::filesystem::path folder = home_ / ".local/share/Velmor";
    std::filesystem::create_directories(folder);
    chmod(folder.c_str(), 0700);
    const std::filesystem::path file = folder / "device.key";
    {
        // The inner block closes the stream before the permission change, and the write is checked
        // before that.
        std::ofstream out(file, std::ios::binary);
        out << key;
        if (!out) {
            return false;
        }
    }
    return chmod(file.c_str(), 0600) == 0;
}

bool ScenarioMachine::SetDefault(const std::string& key, const std::string& value) {
    // Appends a key=value line, so repeated calls add lines rather than replacing earlier ones.
    std::ofstream file(home_ / ".config/Velmor/defaults.conf", std::ios::app);
    file << key << '=' << value << '\n';
    return static_cast<bool>(file);
}

void ScenarioMachine::SetEnvironment(const std::string& name, const std::string& value) {
    // Launch places these after the fixed variables, and env applies assignments in order, so one
    // that repeats a fixed name such as DISPLAY overrides it.
    environment_.push_back(name + "=" + value);
}

bool ScenarioMachine::Launch() {
    const std::filesystem::path& home = home_.Path();
    // ip netns exec runs the app in the machine's namespace. env then gives it the temporary home
    // and its XDG folders, this machine's display and sound server, and the xcb Qt platform.
    std::vector<std::string> command{"ip",
                                     "netns",
                                     "exec",
                                     network_.Name(),
                                     "env",
                                     "HOME=" + home.string(),
                                     "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                     "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                     "XDG_STATE_HOME=" + (home / ".local/state").string(),
                                     "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                                     "XDG_DOWNLOAD_DIR=" + (home / "Downloads").string(),
                                     "DISPLAY=" + xvfb_.Display(),
                                     "PULSE_SERVER=" + pulse_.Server(),
                                     "QT_QPA_PLATFORM=xcb"};
    command.insert(command.end(), environment_.begin(), environment_.end());
    // The binary comes last, after every NAME=value, because env reads the first word without '='
    // as the program.
    command.push_back(InBuildTree(VELMOR_APP_BINARY));
    return app_.Start(command);
}

std::filesystem::path ScenarioMachine::LogFile() const {
    return home_ / ".local/state/Velmor/logs/velmor.log";
}

std::string ScenarioMachine::Log() const {
    return ReadFile(LogFile());
}

std::string ScenarioMachine::AllLogs() const {
    std::string all;
    std::error_code error;
    // Every regular file under the log folder is concatenated in iteration order. With the
    // error_code overload, a missing folder gives an empty string instead of an exception.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(LogFile().parent_path(), error)) {
        if (entry.is_regular_file()) {
            all += ReadFile(entry.path());
        }
    }
    return all;
}

std::string ScenarioMachine::WaitForLog(const std::string& text, std::chrono::seconds limit,
                                        size_t times) const {
    // The whole log is reread and counted on each poll, so times=2 waits for a second occurrence
    // of the same text.
    return PollUntil([this] { return Log(); },
                     [&](const std::string& log) { return CountOf(log, text) >= times; }, limit);
}

bool ScenarioMachine::X(const std::string& arguments) const {
    // True only when the command exits with 0; its output and errors are discarded.
    return std::system(("DISPLAY=" + xvfb_.Display() + " " +
                        KilledAtHangLimit("xdotool " + arguments) + " >/dev/null 2>&1")
                           .c_str()) == 0;
}

std::string ScenarioMachine::WaitForWindowTitled(const std::string& title,
                                                 std::chrono::seconds limit) const {
    // The title is anchored with ^ and $, so xdotool's regular-expression match accepts only the
    // whole title.
    const std::string search = "DISPLAY=" + xvfb_.Display() + " " +
                               KilledAtHangLimit("xdotool search --onlyvisible --name ") +
                               ShellQuoted("^" + title + "$");
    const std::string found = PollUntil([&search] { return CommandOutput(search); },
                                        [](const std::string& out) { return !out.empty(); }, limit);
    // Only the first id is kept when several windows match; no match gives an empty string.
    return found.substr(0, found.find('\n'));
}

bool ScenarioMachine::WaitForKeyboardIn(const std::string& id, std::chrono::seconds limit) const {
    // xdotool prints the focused window's id with a trailing newline, hence the appended "\n". It
    // is polled every 100 ms.
    return WaitUntil([&] { return Run("xdotool getwindowfocus", limit) == id + "\n"; }, limit,
                     std::chrono::milliseconds(100));
}

size_t ScenarioMachine::VisibleWindowCount() const {
    const std::string ids = CommandOutput("DISPLAY=" + xvfb_.Display() + " " +
                                          KilledAtHangLimit("xdotool search --onlyvisible --pid ") +
                                          std::to_string(app_.Pid()));
    // xdotool prints one id per line for each visible window of the app's process, so the newlines
    // count them.
    return static_cast<size_t>(std::count(ids.begin(), ids.end(), '\n'));
}

ScreenRect ScenarioMachine::WindowRect(const std::string& id) const {
    const std::string shell =
        CommandOutput("DISPLAY=" + xvfb_.Display() + " " +
                      KilledAtHangLimit("xdotool getwindowgeometry --shell ") + id);
    return {ShellValue(shell, "X"), ShellValue(shell, "Y"), ShellValue(shell, "WIDTH"),
            ShellValue(shell, "HEIGHT")};
}

std::optional<ScreenPoint> ScenarioMachine::Pointer() const {
    const std::string shell = CommandOutput("DISPLAY=" + xvfb_.Display() + " " +
                                            KilledAtHangLimit("xdotool getmouselocation --shell"));
    // Without an X= field the call failed, which keeps a failure apart from a pointer at 0,0.
    if (shell.find("X=") == std::string::npos) {
        return std::nullopt;
    }
    return ScreenPoint{ShellValue(shell, "X"), ShellValue(shell, "Y")};
}

std::vector<uint8_t> ScenarioMachine::ScreenPixels() const {
    return ReadScreenPixels(xvfb_.Display(), width_, height_);
}

std::filesystem::path ScenarioMachine::SaveScreenshot(const std::string& step) const {
    // Each step's moment, in the machines' logs' clock (UTC), for a run read afterwards to
    // line the screenshots up with the logs and see which step took the time.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // The milliseconds within the current second, printed zero-padded to three digits after the
    // seconds.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::cout << std::put_time(&utc, "%H:%M:%S") << '.' << std::setw(3) << std::setfill('0')
              << millis << " step " << name_ << "-" << step << std::endl;
    const std::vector<uint8_t> bgra = ScreenPixels();
    // An empty capture saves nothing and returns an empty path, as a failed save does.
    if (bgra.empty()) {
        return {};
    }
    // Format_RGB32 reads each little-endian 4-byte BGRA pixel as 0xffRRGGBB, so the capture is
    // used without conversion.
    const QImage picture(bgra.data(), width_, height_, width_ * 4, QImage::Format_RGB32);
    const std::filesystem::path file = outputFolder_ / (name_ + "-" + step + ".png");
    return picture.save(QString::fromStdString(file.string()), "PNG") ? file
                                                                      : std::filesystem::path{};
}

std::filesystem::path ScenarioMachine::ReadablePicture(const ScreenRect& area,
                                                       Enlargement enlargement) const {
    // Dark on light, enlarged kTextScale times, is what the recogniser reads best.
    QImage grey = ReadablePart(ScreenPixels(), width_, height_, area);
    if (grey.isNull()) {
        return {};
    }
    // Smooth scaling keeps thin strokes readable, while fast scaling keeps hard pixel edges;
    // ReadLine asks for smooth.
    grey = grey.scaled(
        area.width * kTextScale, area.height * kTextScale, Qt::IgnoreAspectRatio,
        enlargement == Enlargement::kSmooth ? Qt::SmoothTransformation : Qt::FastTransformation);
    // Each read overwrites the same read.png in the home, replacing the previous picture.
    const std::filesystem::path file = home_ / "read.png";
    return grey.save(QString::fromStdString(file.string()), "PNG") ? file : std::filesystem::path{};
}

std::string ScenarioMachine::Recognise(const ScreenRect& area, const std::string& format,
                                       const std::string& options, Enlargement enlargement) const {
    const std::filesystem::path picture = ReadablePicture(area, enlargement);
    // An area outside the screen, or a failed save, gives an empty reading without running the
    // recogniser.
    if (picture.empty()) {
        return {};
    }
    // One thread: the recogniser's threads spin while they wait for each other, which on
    // a busy machine takes minutes instead of a second.
    return CommandOutput("OMP_THREAD_LIMIT=1 " + KilledAtHangLimit("tesseract ") +
                         ShellQuoted(picture.string()) + " stdout " + options + " " + format +
                         " 2>/dev/null");
}

std::string ScenarioMachine::ReadText(const ScreenRect& area) const {
    // Plain text output with the recogniser's default page layout and no character limit.
    return Recognise(area, "");
}

namespace {

// An address's dots are read as dots rather than taken for digits, then left out.
constexpr const char* kDigitsAndDots = "0123456789.";

std::string DigitsOf(const std::string& text) {
    std::string digits;
    std::copy_if(text.begin(), text.end(), std::back_inserter(digits),
                 [](char c) { return c >= '0' && c <= '9'; });
    return digits;
}

}  // namespace

std::string ScenarioMachine::ReadLine(const ScreenRect& area, const std::string& characters) const {
    // Read as one line that holds nothing but `characters`, the recogniser cannot take a
    // 0 for an O or drop it as a letter it is unsure of, as it does in a general read.
    // Enlarged blockily, a thin digit beside a field's frame is misread ("712" as "FIZ");
    // smoothly, it is read.
    const std::string text =
        Recognise(area, "", "--psm 7 -c tessedit_char_whitelist=" + ShellQuoted(characters),
                  Enlargement::kSmooth);
    // Anything the recogniser emits outside `characters`, such as newlines or spaces, is dropped,
    // leaving one run of allowed characters.
    std::string kept;
    std::copy_if(text.begin(), text.end(), std::back_inserter(kept),
                 [&](char c) { return characters.find(c) != std::string::npos; });
    return kept;
}

std::string ScenarioMachine::ReadDigitLine(const ScreenRect& area) const {
    // An ID shown as "891 006 108" comes back as "891006108": ReadLine drops the spaces, and
    // DigitsOf drops any dots.
    return DigitsOf(ReadLine(area, kDigitsAndDots));
}

std::string ScenarioMachine::ReadLines(const ScreenRect& area,
                                       const std::string& characters) const {
    // The page's lines as the recogniser lays them out: level, page, block, paragraph,
    // line, word, left, top, width, height, on the enlarged picture.
    std::istringstream table(Recognise(area, "tsv"));
    std::string line;
    std::string lines;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        // Only the ten integer columns are parsed; the confidence and the text are ignored.
        int values[10] = {};
        for (int& value : values) {
            fields >> value;
        }
        // Level 4 rows are text lines. The header row, whose first field is not a number, leaves
        // the stream failed and is skipped as well.
        if (!fields || values[0] != 4) {
            continue;
        }
        // A few pixels round the line, for the recogniser to see its glyphs whole.
        constexpr int kMargin = 3;
        // Positions are on the picture enlarged kTextScale times, so dividing maps them back to
        // screen pixels. max with 0 stops the margin from reaching past the area's left or top.
        const int left = std::max(0, values[6] / kTextScale - kMargin);
        const int top = std::max(0, values[7] / kTextScale - kMargin);
        // min keeps the widened box inside the area on the right and bottom.
        const ScreenRect lineArea{
            area.x + left, area.y + top,
            std::min(area.width - left, values[8] / kTextScale + 2 * kMargin),
            std::min(area.height - top, values[9] / kTextScale + 2 * kMargin)};
        // Each line is read again on its own with the whitelist, so the result has one line per
        // recognised text line, and it is blank when nothing allowed was read.
        lines += ReadLine(lineArea, characters) + '\n';
    }
    return lines;
}

std::string ScenarioMachine::ReadDigits(const ScreenRect& area) const {
    // Lines with no digits, such as labels, are dropped, and each remaining line keeps only its
    // digits.
    std::istringstream lines(ReadLines(area, kDigitsAndDots));
    std::string digits;
    for (std::string line; std::getline(lines, line);) {
        if (const std::string read = DigitsOf(line); !read.empty()) {
            digits += read + '\n';
        }
    }
    return digits;
}

std::string ScenarioMachine::Clipboard() const {
    // Run supplies this machine's display and home, so xclip reads this machine's clipboard; its
    // errors are discarded.
    return Run("xclip -o -selection clipboard 2>/dev/null", kHangLimit);
}

std::optional<ScreenPoint> ScenarioMachine::FindWord(const std::string& word,
                                                     const ScreenRect& area) const {
    // A page read as a whole loses words inside drawn frames and boxes (a text field's
    // placeholder), which a read for scattered words keeps.
    for (const char* options : {"", "--psm 11"}) {
        // One word a line: level, page, block, paragraph, line, word, left, top, width,
        // height, confidence, text.
        std::istringstream table(Recognise(area, "tsv", options));
        std::string line;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            // The confidence can be fractional, so it is read as a string rather than into the
            // eleventh integer slot.
            int values[11] = {};
            std::string confidence, text;
            for (int i = 0; i < 10; ++i) {
                fields >> values[i];
            }
            fields >> confidence >> text;
            // Only an exact whole-word match counts, and the first in the table wins. The point is
            // the word box's centre scaled back by kTextScale and offset by the area's corner.
            if (fields && text == word) {
                return ScreenPoint{area.x + (values[6] + values[8] / 2) / kTextScale,
                                   area.y + (values[7] + values[9] / 2) / kTextScale};
            }
        }
    }
    return std::nullopt;
}

bool ScenarioMachine::Click(int x, int y) const {
    // The click is sent only when the pointer is in place; button 1 is the left button.
    return MovePointer(x, y) && X("click 1");
}

bool ScenarioMachine::MovePointer(int x, int y) const {
    // xdotool's --sync waits for the pointer to leave where it rests, for ever when it
    // already rests on the target (a second click on the same button).
    const std::optional<ScreenPoint> pointer = Pointer();
    // A failed Pointer read counts as not there, so the pointer still moves.
    const bool there = pointer && pointer->x == x && pointer->y == y;
    return there || X("mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
}

bool ScenarioMachine::Type(const std::string& text) const {
    // --delay 40 puts 40 ms between keystrokes, and -- stops option parsing so text that starts
    // with '-' is typed.
    return X("type --delay 40 -- " + ShellQuoted(text));
}

bool ScenarioMachine::PressKey(const std::string& keyName) const {
    return X("key -- " + ShellQuoted(keyName));
}

bool ScenarioMachine::KeyDown(const std::string& keyName) const {
    return X("keydown -- " + ShellQuoted(keyName));
}

bool ScenarioMachine::KeyUp(const std::string& keyName) const {
    return X("keyup -- " + ShellQuoted(keyName));
}

bool ScenarioMachine::HoldKey(const std::string& keyName,
                              std::chrono::milliseconds duration) const {
    // KeyUp runs first in the return expression, so the key is released even when the press
    // failed; the result needs both to succeed.
    const bool down = KeyDown(keyName);
    std::this_thread::sleep_for(duration);
    return KeyUp(keyName) && down;
}

bool ScenarioMachine::PlaceWindow(const std::string& id, const ScreenRect& to) const {
    // The window is moved before it is resized, and a failed move skips the resize.
    return X("windowmove " + id + " " + std::to_string(to.x) + " " + std::to_string(to.y)) &&
           X("windowsize " + id + " " + std::to_string(to.width) + " " + std::to_string(to.height));
}

std::string ScenarioMachine::Run(const std::string& command, std::chrono::seconds limit) const {
    // timeout ends the command after `limit` seconds. sh -c runs it with this machine's display,
    // sound server and home.
    return CommandOutput("DISPLAY=" + xvfb_.Display() + " PULSE_SERVER=" + pulse_.Server() +
                         " HOME=" + ShellQuoted(home_.Path().string()) + " timeout " +
                         std::to_string(limit.count()) + " sh -c " + ShellQuoted(command));
}

std::string ScenarioMachine::EstablishedConnections() const {
    // -H drops the header, -t limits the list to TCP and -n keeps addresses numeric, so each line
    // is one established connection in the namespace.
    return CommandOutput("ip netns exec " + network_.Name() + " ss -Htn state established");
}

bool ScenarioMachine::CutNetwork(bool cut) const {
    const std::string nft = "ip netns exec " + network_.Name() + " nft ";
    if (!cut) {
        // Deleting the table removes both chains and their rules in one step.
        return RunCommand(nft + "delete table inet scenario_cut");
    }
    // The two chains have drop policies on input and output, so only loopback traffic passes. The
    // steps run in order and stop at the first that fails.
    return RunCommand(nft + "add table inet scenario_cut") &&
           RunCommand(nft +
                      "'add chain inet scenario_cut in { type filter hook input priority 0; "
                      "policy drop; }'") &&
           RunCommand(nft +
                      "'add chain inet scenario_cut out { type filter hook output priority 0; "
                      "policy drop; }'") &&
           RunCommand(nft + "add rule inet scenario_cut in iif lo accept") &&
           RunCommand(nft + "add rule inet scenario_cut out oif lo accept");
}

std::optional<int> ScenarioMachine::Terminate(std::chrono::seconds limit) {
    // Gives no exit code when the app is not running or SIGTERM cannot be sent; otherwise returns
    // what WaitForExit gives within the limit.
    if (!app_.Running() || kill(app_.Pid(), SIGTERM) != 0) {
        return std::nullopt;
    }
    return app_.WaitForExit(limit);
}

std::string ScenarioMachine::ProcessesLeft() const {
    // Prints the pids of the processes still in the machine's namespace, so empty output means
    // none remain.
    return CommandOutput("ip netns pids " + network_.Name());
}

}  // namespace velmor::test
