// Keys typed in a session tab on one X server land in a text window on another, each
// server with its own keyboard layout: the real canvas turns the viewer's key events
// into key places, the real injector presses the key at each place on the host, and the
// host's layout decides what is typed.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QTest>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/session/remote_desktop_canvas_view.h"
#include "host/host_service.h"
#include "platform/input_injector.h"
#include "platform/x11/x11_keymap.h"
#include "protocol/virtual_key_map.h"
#include "tests/app/session/canvas_test_support.h"
#include "tests/support/build_tree_path.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_audio_server.h"
#include "tests/support/recording_activity.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_requirements.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"
#include "tests/viewer/accepted_session.h"

// Last, and built on its own: Xlib's macros clash with names in Qt and gtest headers.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <xkbcommon/xkbcommon.h>

#include "platform/x11/xkb_keyboard_map.h"

namespace velmor::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kTextBudget = velmor::test::kHangLimit;

// The keysym a character's key carries: Latin-1 keysyms are their code points.
KeySym KeysymOf(char32_t c) {
    return c <= 0xFF ? static_cast<KeySym>(c) : static_cast<KeySym>(0x01000000 | c);
}

std::vector<KeySym> KeysymsOf(std::u32string_view text) {
    std::vector<KeySym> keysyms;
    for (const char32_t c : text)
        keysyms.push_back(KeysymOf(c));
    return keysyms;
}

size_t CodePoints(const std::string& utf8) {
    size_t count = 0;
    for (const char c : utf8)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

bool SetLayout(const std::string& display, const std::string& layout) {
    return velmor::test::RunProgram({"setxkbmap", "-display", display, layout},
                                    velmor::test::kHangLimit);
}

struct Locks {
    bool caps = false;
    bool num = false;
    bool operator==(const Locks&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Locks& locks) {
    return out << "Caps Lock " << (locks.caps ? "on" : "off") << ", Num Lock "
               << (locks.num ? "on" : "off");
}

// The lock states of a server's keyboard, as its own person's keys leave them.
Locks LocksOf(Display* display) {
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    const unsigned numLock = XkbKeysymToModifiers(display, XK_Num_Lock);
    return {(state.locked_mods & LockMask) != 0,
            numLock != 0 && (state.locked_mods & numLock) == numLock};
}

// Sets them as that person would with the lock keys.
void SetLocks(Display* display, Locks locks) {
    const unsigned numLock = XkbKeysymToModifiers(display, XK_Num_Lock);
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask | numLock,
                     (locks.caps ? LockMask : 0) | (locks.num ? numLock : 0));
    XSync(display, False);
}

// A person's hands on the viewer's keyboard: for each keysym, presses the key of the
// keyboard (a key at a place of the key table) that types it under the layout the
// server has now, holding Shift, AltGr or both where its level needs them.
class ViewerKeyboard {
  public:
    explicit ViewerKeyboard(const std::string& display)
        : display_(XOpenDisplay(display.c_str())),
          keyboard_(platform::XkbKeyboardMap::Open(display_)) {}
    Display* Connection() const { return display_; }
    ~ViewerKeyboard() {
        keyboard_.reset();
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    bool Ready() const { return keyboard_ != nullptr; }

    // False when the layout has no key for one of them.
    bool Type(const std::vector<KeySym>& keysyms) {
        for (const KeySym keysym : keysyms) {
            const std::optional<std::vector<KeyCode>> keys = KeysFor(keysym);
            if (!keys)
                return false;
            for (const KeyCode key : *keys)
                XTestFakeKeyEvent(display_, key, True, CurrentTime);
            for (auto it = keys->rbegin(); it != keys->rend(); ++it)
                XTestFakeKeyEvent(display_, *it, False, CurrentTime);
            XSync(display_, False);
        }
        return true;
    }

    // Presses the keys named (XKB key names, "LCTL", "KP1") in order and releases them
    // the other way round, whatever they type. False when the keyboard lacks one.
    bool Tap(const std::vector<std::string>& names) {
        std::vector<KeyCode> keys;
        for (const std::string& name : names) {
            keys.push_back(keyboard_->KeyNamed(name));
            if (keys.back() == 0)
                return false;
        }
        for (const KeyCode key : keys)
            XTestFakeKeyEvent(display_, key, True, CurrentTime);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it)
            XTestFakeKeyEvent(display_, *it, False, CurrentTime);
        XSync(display_, False);
        return true;
    }

    // A left click at `point` of the screen.
    void Click(QPoint point) {
        XTestFakeMotionEvent(display_, DefaultScreen(display_), point.x(), point.y(), CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    }

  private:
    // The modifiers held, then the key.
    std::optional<std::vector<KeyCode>> KeysFor(KeySym keysym) {
        const XkbDescPtr xkb = keyboard_->Current();
        const KeyCode shift = keyboard_->KeyNamed("LFSH");
        const KeyCode altGr = keyboard_->KeyNamed("RALT");
        const bool hasAltGr = XkbKeySymEntry(xkb, altGr, 0, 0) == XK_ISO_Level3_Shift;
        const uint32_t character = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym));
        for (const auto& held : {std::vector<KeyCode>{}, std::vector<KeyCode>{shift},
                                 std::vector<KeyCode>{altGr}, std::vector<KeyCode>{shift, altGr}}) {
            if (!hasAltGr && std::find(held.begin(), held.end(), altGr) != held.end())
                continue;
            unsigned mods = 0;
            for (const KeyCode modifier : held)
                mods |= ModsOf(xkb, XkbKeySymEntry(xkb, modifier, 0, 0));
            for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
                const auto key = static_cast<KeyCode>(code);
                if (XkbKeyNumGroups(xkb, key) == 0 || !InTable(key))
                    continue;
                const KeySym typed = XkbKeySymEntry(xkb, key, LevelOf(xkb, key, mods), 0);
                if (typed == keysym ||
                    (character != 0 &&
                     xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(typed)) == character)) {
                    std::vector<KeyCode> keys = held;
                    keys.push_back(key);
                    return keys;
                }
            }
        }
        return std::nullopt;
    }

    bool InTable(KeyCode key) {
        for (const std::string& name : keyboard_->NamesOf(key)) {
            if (VirtualKeyOfKeyPlace(name) != 0)
                return true;
        }
        return false;
    }

    // The modifiers a key with `keysym` sets; AltGr may have none of its own in the
    // modifier map, sharing those of the other level-three key.
    static unsigned ModsOf(XkbDescPtr xkb, KeySym keysym) {
        unsigned mods = 0;
        for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
            const auto key = static_cast<KeyCode>(code);
            if (XkbKeyNumGroups(xkb, key) > 0 && XkbKeySymEntry(xkb, key, 0, 0) == keysym)
                mods |= xkb->map->modmap[code];
        }
        return mods;
    }

    static int LevelOf(XkbDescPtr xkb, KeyCode key, unsigned mods) {
        const XkbKeyTypePtr type = XkbKeyKeyType(xkb, key, 0);
        for (int i = 0; i < type->map_count; ++i) {
            if (type->map[i].active && type->map[i].mods.mask == (mods & type->mods.mask))
                return type->map[i].level;
        }
        return 0;
    }

    Display* display_;
    std::unique_ptr<platform::XkbKeyboardMap> keyboard_;
};

// The text window on the host's server and the text it received.
class HostTextWindow {
  public:
    // With `namesKeys` a key that types no printable text is written as "<keysym name>".
    explicit HostTextWindow(const std::string& display, bool namesKeys = false) {
        std::vector<std::string> command = {"env", "DISPLAY=" + display,
                                            velmor::test::InBuildTree(VELMOR_TYPED_TEXT_WINDOW),
                                            file_.string()};
        if (namesKeys)
            command.emplace_back("keys");
        started_ = process_.Start(command) &&
                   velmor::test::WaitUntil([&] { return std::filesystem::exists(file_); },
                                           velmor::test::kHangLimit);
    }
    bool Started() const { return started_; }
    std::string Text() const {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    velmor::test::TempDir dir_;
    std::filesystem::path file_ = dir_ / "typed.txt";
    velmor::test::ChildProcess process_;
    bool started_ = false;
};

class KeyboardLayoutsTest : public velmor::test::AcceptedSessionTest {
  protected:
    void SetUp() override {
        VELMOR_SKIP_UNLESS(access("/usr/bin/setxkbmap", X_OK) == 0,
                           "setxkbmap (x11-xkb-utils) is not installed");
        AcceptedSessionTest::SetUp();
        ASSERT_TRUE(viewerX_.Started() && hostX_.Started());
        SetLocksOn(viewerX_.Display(), locksAtStart_.viewer);
        SetLocksOn(hostX_.Display(), locksAtStart_.host);
        {
            // The viewer's side lives on its own server.
            velmor::test::ScopedEnv onViewer("DISPLAY", viewerX_.Display().c_str());
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            application_ = std::make_unique<QApplication>(argc_, argv_);
            keymap_ = platform::X11Keymap::Open();
            ASSERT_NE(keymap_, nullptr);
        }
        canvas_ = std::make_unique<RemoteDesktopCanvasView>(
            frames_, LocalKeyboard{[this](uint32_t code) { return keymap_->KeyNames(code); },
                                   [this] { return keymap_->Locks(); }});
        canvas_->setGeometry(0, 0, 400, 200);
        canvas_->SetSession(session_);
        const auto pixels = test::SolidPicture(800, 400, 1, 2, 3);
        frames_->Offer(pixels.data(), 800, 400);
        canvas_->PresentPending();
        canvas_->show();
        canvas_->activateWindow();
        canvas_->setFocus();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return canvas_->isActiveWindow() && canvas_->hasFocus(); }, 10000));
        viewerKeys_ = std::make_unique<ViewerKeyboard>(viewerX_.Display());
        ASSERT_TRUE(viewerKeys_->Ready());

        // $DISPLAY names the host's server: the injector and the capture connect there.
        host_ = std::make_unique<HostService>(hostCalls_, hostClipboard_, activity_.journal,
                                              HostDesktop{.injector = injector_});
        ASSERT_TRUE(injector_->CanInject());
        host_->input.PrimePermission();
        hostKeys_ = XOpenDisplay(hostX_.Display().c_str());
        ASSERT_NE(hostKeys_, nullptr);
        // The host's connection reader: the viewer's input goes to the interaction queue,
        // as the upstream dispatcher queues it.
        hostLoop_ = std::thread([this] {
            while (const auto message = hostReader_.ReadNext()) {
                const auto* packet = std::get_if<InputPacket>(&message->header);
                if (packet != nullptr && (!IsInputControlCode(packet->msg) ||
                                          packet->Is(InputControlCode::KeyboardLocks)))
                    Queue(1, *packet);
            }
            // The connection ended: the host lets go of what this viewer holds.
            host_->engine.Interactions().Leave(1);
        });
        // As the host's connection does, the pipeline starts once the viewer was heard
        // from: here once the tab told its locks, which it does as it takes the keyboard.
        ASSERT_TRUE(velmor::test::WaitUntil([&] { return host_->engine.Interactions().Size() > 0; },
                                            velmor::test::kHangLimit));
        host_->engine.StartForNewViewer(false);
    }

    // `viewer`'s input as its connection queues it for the host's interaction thread.
    void Queue(uint64_t viewer, const InputPacket& packet) {
        RemoteCommand command;
        command.viewer = viewer;
        command.packet = packet;
        host_->engine.Interactions().Push(std::move(command));
    }

    static void SetLocksOn(const std::string& display, Locks locks) {
        Display* connection = XOpenDisplay(display.c_str());
        ASSERT_NE(connection, nullptr);
        SetLocks(connection, locks);
        XCloseDisplay(connection);
    }

    void TearDown() override {
        canvas_.reset();
        AcceptedSessionTest::TearDown();
        if (hostLoop_.joinable())
            hostLoop_.join();
        if (host_)
            host_->engine.Shutdown();
        host_.reset();
        viewerKeys_.reset();
        if (hostKeys_ != nullptr)
            XCloseDisplay(hostKeys_);
        keymap_.reset();
        application_.reset();
    }

    // Waits, keeping the canvas's events flowing, until the window shows as many
    // characters as `expected` holds; the text it shows.
    std::string WaitForText(const HostTextWindow& window, const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + kTextBudget;
        std::string text = window.Text();
        while (CodePoints(text) < CodePoints(expected) &&
               std::chrono::steady_clock::now() < deadline) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            text = window.Text();
        }
        return text;
    }

    // Waits, keeping the canvas's events flowing, until every key is up on the host: a
    // key left down there would repeat into the next case.
    bool WaitForKeysUp() {
        const auto deadline = std::chrono::steady_clock::now() + kTextBudget;
        while (std::chrono::steady_clock::now() < deadline) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            char down[32] = {};
            XQueryKeymap(hostKeys_, down);
            if (!canvas_->HoldsKeyRelease() &&
                std::all_of(std::begin(down), std::end(down), [](char bits) { return bits == 0; }))
                return true;
        }
        return false;
    }

    // Waits, keeping the canvas's events flowing, until `done` holds.
    bool PumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kTextBudget;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }

    // Ctrl+Alt+0 on the viewer's keyboard, and the canvas's answer.
    bool PressReleaseKey(bool capturedAfter) {
        return viewerKeys_->Tap({"LCTL", "LALT", "AE10"}) &&
               PumpUntil([&] { return canvas_->KeyboardCaptured() == capturedAfter; });
    }

    // The keyboard back on A, then in the tab again.
    bool TakeKeyboardAgain() { return PressReleaseKey(false) && PressReleaseKey(true); }

    bool WaitForHostLocks(Locks expected) {
        return PumpUntil([&] { return LocksOf(hostKeys_) == expected; });
    }

    // The session ends as closing its tab ends it; the host lets go of what it held, and
    // its last viewer gone, stops its pipeline.
    void EndSession() {
        canvas_->SetSession(nullptr);
        session_->CloseSocket();
        if (hostLoop_.joinable())
            hostLoop_.join();
        host_->engine.ReleaseViewer();
    }

    // Both sides' locks before the session opens.
    struct {
        Locks viewer;
        Locks host;
    } locksAtStart_;

    velmor::test::XvfbServer viewerX_{800, 600};
    velmor::test::XvfbServer hostX_{800, 600};
    int argc_ = 1;
    char name_[20] = "keyboard-layouts";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
    std::unique_ptr<platform::X11Keymap> keymap_;
    std::shared_ptr<CanvasFrameSlot> frames_ = std::make_shared<CanvasFrameSlot>();
    std::unique_ptr<RemoteDesktopCanvasView> canvas_;
    std::unique_ptr<ViewerKeyboard> viewerKeys_;
    std::shared_ptr<platform::InputInjector> injector_ = platform::CreateX11InputInjector();
    velmor::test::RecordingActivity activity_;
    media::CallService hostCalls_;
    ClipboardSync hostClipboard_;
    std::unique_ptr<HostService> host_;
    std::thread hostLoop_;
    Display* hostKeys_ = nullptr;
};

// One viewer and one host through every case: each case sets both layouts anew, so
// both sides also show they follow a layout changed while they run.
TEST_F(KeyboardLayoutsTest, EachKeyTypesWhatTheHostsLayoutHasAtItsPlace) {
    std::u32string ascii;
    for (char32_t c = 0x20; c < 0x7F; ++c)
        ascii.push_back(c);
    const struct {
        const char* viewer;
        const char* host;
        std::vector<KeySym> typed;
        std::string expected;
    } cases[] = {
        // AltGr levels and the ISO key left of Z.
        {"de", "de", KeysymsOf(U"äöüÄÖÜß@€{}[]\\|~<>|"), "äöüÄÖÜß@€{}[]\\|~<>|"},
        // A dead key composes on the host.
        {"de", "de", {XK_dead_circumflex, XK_e}, "ê"},
        {"fr", "fr", KeysymsOf(U"azerty é è à ç"), "azerty é è à ç"},
        {"us", "us", KeysymsOf(ascii), std::string(ascii.begin(), ascii.end())},
        // Layouts that differ: the host's character of the same place, nothing dropped.
        // AltGr is right Alt on a US layout, which leaves Q a Q.
        {"de", "us", KeysymsOf(U"zyäöüßÄ<@"), "yz';[-\"<q"},
        {"us", "de", KeysymsOf(U"yz@{;'[-/\\"), "zy\"Üöäüß-#"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.viewer) + " -> " + c.host);
        ASSERT_TRUE(SetLayout(viewerX_.Display(), c.viewer));
        ASSERT_TRUE(SetLayout(hostX_.Display(), c.host));
        HostTextWindow window(hostX_.Display());
        ASSERT_TRUE(window.Started());
        ASSERT_TRUE(viewerKeys_->Type(c.typed)) << "the viewer's layout cannot type the case";
        EXPECT_EQ(WaitForText(window, c.expected), c.expected);
        ASSERT_TRUE(WaitForKeysUp());
    }
}

// Typed characters carry no key: any character is typed on any layout, on its Shift
// or AltGr level or with a lent key.
TEST_F(KeyboardLayoutsTest, TypedCharactersArriveWhateverTheHostsLayout) {
    const std::u16string text = u"@{€ä";
    for (const char* layout : {"de", "us"}) {
        SCOPED_TRACE(layout);
        ASSERT_TRUE(SetLayout(hostX_.Display(), layout));
        HostTextWindow window(hostX_.Display());
        ASSERT_TRUE(window.Started());
        RemotePointer pointer;
        for (const char16_t unit : text) {
            InputPacket packet;
            packet.msg = static_cast<uint32_t>(InputMessage::Char);
            packet.value = unit;
            host_->input.Inject(packet, 2, pointer);
        }
        EXPECT_EQ(WaitForText(window, "@{€ä"), "@{€ä");
    }
}

// The locks in the tab are A's: a lock changed on A while the keyboard was back on A is
// matched on B when the tab takes the keyboard again, however it takes it.
TEST_F(KeyboardLayoutsTest, TheTabBringsBsCapsLockToAsWhenItTakesTheKeyboardAgain) {
    ASSERT_TRUE(SetLayout(viewerX_.Display(), "us"));
    ASSERT_TRUE(SetLayout(hostX_.Display(), "us"));
    const struct {
        const char* how;
        std::function<bool()> takeBack;
    } ways[] = {
        {"Ctrl+Alt+0 again", [&] { return PressReleaseKey(true); }},
        {"a click on the picture",
         [&] {
             viewerKeys_->Click(canvas_->mapToGlobal(canvas_->rect().center()));
             return PumpUntil([&] { return canvas_->KeyboardCaptured(); });
         }},
        {"the focus back",
         [&] {
             canvas_->activateWindow();
             canvas_->setFocus();
             return PumpUntil([&] { return canvas_->hasFocus(); });
         }},
    };
    // Another window of A's, which takes the focus away from the tab.
    QWidget elsewhere;
    elsewhere.setGeometry(500, 300, 100, 100);
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        SetLocks(viewerKeys_->Connection(), {});
        SetLocks(hostKeys_, {});
        // Caps Lock pressed in the tab: on at both ends.
        ASSERT_TRUE(viewerKeys_->Tap({"CAPS"}));
        ASSERT_TRUE(WaitForHostLocks({.caps = true}));
        ASSERT_TRUE(LocksOf(viewerKeys_->Connection()).caps);
        if (std::string(way.how) == "the focus back") {
            elsewhere.show();
            elsewhere.activateWindow();
            ASSERT_TRUE(PumpUntil([&] { return elsewhere.isActiveWindow(); }));
        } else {
            ASSERT_TRUE(PressReleaseKey(false));
        }
        // Caps Lock pressed on A while A has the keyboard: off on A, still on on B.
        ASSERT_TRUE(viewerKeys_->Tap({"CAPS"}));
        ASSERT_FALSE(LocksOf(viewerKeys_->Connection()).caps);
        ASSERT_TRUE(WaitForKeysUp());
        ASSERT_TRUE(LocksOf(hostKeys_).caps);
        ASSERT_TRUE(way.takeBack());
        HostTextWindow window(hostX_.Display());
        ASSERT_TRUE(window.Started());
        ASSERT_TRUE(viewerKeys_->Type(KeysymsOf(U"a b c")));
        EXPECT_EQ(WaitForText(window, "a b c"), "a b c");
        EXPECT_EQ(LocksOf(hostKeys_), Locks{});
        ASSERT_TRUE(WaitForKeysUp());
    }
}

// Every keypad key types on B what it types on A: digits while A's Num Lock is on,
// however B's Num Lock stands (B's person may switch it while the tab has the keyboard),
// and the navigation keys while A's is off.
TEST_F(KeyboardLayoutsTest, KeypadKeysTypeWhatTheyTypeOnTheViewerWhateverTheHostsNumLock) {
    ASSERT_TRUE(SetLayout(viewerX_.Display(), "us"));
    ASSERT_TRUE(SetLayout(hostX_.Display(), "us"));
    const std::vector<std::string> keypad = {"KP7",  "KP8",  "KP9",  "KP4",  "KP5",
                                             "KP6",  "KP1",  "KP2",  "KP3",  "KP0",
                                             "KPDL", "KPDV", "KPMU", "KPSU", "KPAD"};
    const std::string digits = "7894561230./*-+";
    const std::string navigation =
        "<Home><Up><Prior><Left><KP_Begin><Right><End><Down><Next><Insert><Delete>/*-+";
    const struct {
        bool viewerNumLock;
        bool hostNumLock;
        const std::string& expected;
    } cases[] = {
        {true, false, digits},
        {false, true, navigation},
        {true, true, digits},
        {false, false, navigation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "A's Num Lock " << c.viewerNumLock << ", B's " << c.hostNumLock);
        SetLocks(viewerKeys_->Connection(), {.num = c.viewerNumLock});
        SetLocks(hostKeys_, {.num = !c.viewerNumLock});
        ASSERT_TRUE(TakeKeyboardAgain());
        // B's person sets B's Num Lock while the tab has the keyboard.
        SetLocks(hostKeys_, {.num = c.hostNumLock});
        HostTextWindow window(hostX_.Display(), /*namesKeys=*/true);
        ASSERT_TRUE(window.Started());
        for (const std::string& key : keypad)
            ASSERT_TRUE(viewerKeys_->Tap({key})) << key;
        EXPECT_EQ(WaitForText(window, c.expected), c.expected);
        ASSERT_TRUE(WaitForKeysUp());
    }
}

// Keys outside the main block: the keypad's Enter is Enter, and Print, Pause, Scroll
// Lock and Menu are B's own keys.
TEST_F(KeyboardLayoutsTest, KeypadEnterAndTheKeysOutsideTheMainBlockReachTheHost) {
    ASSERT_TRUE(SetLayout(viewerX_.Display(), "us"));
    ASSERT_TRUE(SetLayout(hostX_.Display(), "us"));
    const struct {
        const char* key;
        const char* expected;
    } keys[] = {
        {"KPEN", "<Return>"},      {"PRSC", "<Print>"}, {"PAUS", "<Pause>"},
        {"SCLK", "<Scroll_Lock>"}, {"COMP", "<Menu>"},
    };
    for (const auto& key : keys) {
        SCOPED_TRACE(key.key);
        HostTextWindow window(hostX_.Display(), /*namesKeys=*/true);
        ASSERT_TRUE(window.Started());
        ASSERT_TRUE(viewerKeys_->Tap({key.key}));
        EXPECT_EQ(WaitForText(window, key.expected), key.expected);
        ASSERT_TRUE(WaitForKeysUp());
    }
}

// Direct Type Text types each character itself: neither a lock of B's nor a Shift B's
// person holds makes it a capital, on a key of B's layout as on a key lent to a character
// the layout lacks.
TEST_F(KeyboardLayoutsTest, DirectTypeTextTypesEachCharacterWhateverTheHostsLocks) {
    ASSERT_TRUE(SetLayout(hostX_.Display(), "us"));
    const std::string text = "Привет мир äöü";
    const struct {
        Locks locks;
        // B's person holds Shift down meanwhile.
        bool shiftHeld;
    } cases[] = {
        {{.caps = true}, false},
        {{.caps = true, .num = true}, false},
        {{}, true},
        {{.caps = true}, true},
    };
    const KeyCode shift = XKeysymToKeycode(hostKeys_, XK_Shift_L);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.locks << (c.shiftHeld ? ", Shift held" : ""));
        SetLocks(hostKeys_, c.locks);
        HostTextWindow window(hostX_.Display());
        ASSERT_TRUE(window.Started());
        if (c.shiftHeld) {
            XTestFakeKeyEvent(hostKeys_, shift, True, CurrentTime);
            XSync(hostKeys_, False);
        }
        host_->input.TypeText(U"Привет мир äöü");
        const std::string typed = WaitForText(window, text);
        if (c.shiftHeld) {
            XTestFakeKeyEvent(hostKeys_, shift, False, CurrentTime);
            XSync(hostKeys_, False);
        }
        EXPECT_EQ(typed, text);
        EXPECT_EQ(LocksOf(hostKeys_), c.locks);
    }
}

// When the session ends B's locks are as they were before it, but for a lock B's own
// person changed meanwhile, which stays as that person left it.
TEST_F(KeyboardLayoutsTest, TheHostsLocksReturnWhenTheSessionEnds) {
    ASSERT_TRUE(viewerKeys_->Tap({"CAPS"}));
    ASSERT_TRUE(viewerKeys_->Tap({"NMLK"}));
    ASSERT_TRUE(WaitForHostLocks({.caps = true, .num = true}));
    EndSession();
    EXPECT_EQ(LocksOf(hostKeys_), Locks{});
}

TEST_F(KeyboardLayoutsTest, ALockTheHostsPersonChangedStaysAsTheyLeftItWhenTheSessionEnds) {
    SetLocks(viewerKeys_->Connection(), {.num = true});
    ASSERT_TRUE(TakeKeyboardAgain());
    ASSERT_TRUE(WaitForHostLocks({.num = true}));
    SetLocks(hostKeys_, {.caps = true, .num = true});
    EndSession();
    EXPECT_EQ(LocksOf(hostKeys_), Locks{.caps = true});
}

// Each viewer types under its own Caps Lock: a second viewer of B's with Caps Lock on
// takes its turn between A's, and neither's letters take the other's case.
TEST_F(KeyboardLayoutsTest, TwoViewersTypeEachUnderItsOwnCapsLock) {
    ASSERT_TRUE(SetLayout(viewerX_.Display(), "us"));
    ASSERT_TRUE(SetLayout(hostX_.Display(), "us"));
    HostTextWindow window(hostX_.Display());
    ASSERT_TRUE(window.Started());
    ASSERT_TRUE(viewerKeys_->Type(KeysymsOf(U"abc")));
    ASSERT_EQ(WaitForText(window, "abc"), "abc");
    // The other viewer's tab takes the keyboard with its Caps Lock on, and it types.
    constexpr uint64_t kOtherViewer = 2;
    InputPacket locks;
    locks.msg = static_cast<uint32_t>(InputControlCode::KeyboardLocks);
    locks.value = kCapsLockOn;
    Queue(kOtherViewer, locks);
    for (const uint16_t key : {'A', 'B', 'C'}) {
        for (const InputMessage message : {InputMessage::KeyDown, InputMessage::KeyUp}) {
            InputPacket packet;
            packet.msg = static_cast<uint32_t>(message);
            packet.value = key;
            Queue(kOtherViewer, packet);
        }
    }
    ASSERT_EQ(WaitForText(window, "abcABC"), "abcABC");
    ASSERT_TRUE(viewerKeys_->Type(KeysymsOf(U"abc")));
    EXPECT_EQ(WaitForText(window, "abcABCabc"), "abcABCabc");
}

// Main Enter and the keypad's Enter held together and let go one by one, as at B's own
// keyboard: an Enter for each, and an Enter still down until the second comes up.
TEST_F(KeyboardLayoutsTest, MainAndKeypadEnterHeldTogetherAreReleasedWithTheLastOfThem) {
    ASSERT_TRUE(SetLayout(viewerX_.Display(), "us"));
    ASSERT_TRUE(SetLayout(hostX_.Display(), "us"));
    // No key repeats on either side: the Enters counted are the presses alone.
    XAutoRepeatOff(viewerKeys_->Connection());
    XAutoRepeatOff(hostKeys_);
    XSync(hostKeys_, False);
    HostTextWindow window(hostX_.Display(), /*namesKeys=*/true);
    ASSERT_TRUE(window.Started());
    Display* viewer = viewerKeys_->Connection();
    const KeyCode mainEnter = XKeysymToKeycode(viewer, XK_Return);
    const KeyCode keypadEnter = XKeysymToKeycode(viewer, XK_KP_Enter);
    const auto press = [&](KeyCode key, bool down) {
        XTestFakeKeyEvent(viewer, key, down ? True : False, CurrentTime);
        XSync(viewer, False);
    };
    press(mainEnter, true);
    press(keypadEnter, true);
    ASSERT_EQ(WaitForText(window, "<Return><Return>"), "<Return><Return>");
    press(mainEnter, false);
    // A key typed after it shows the release has been dealt with.
    ASSERT_TRUE(viewerKeys_->Type({XK_x}));
    ASSERT_EQ(WaitForText(window, "<Return><Return>x"), "<Return><Return>x");
    char down[32] = {};
    XQueryKeymap(hostKeys_, down);
    const KeyCode hostEnter = XKeysymToKeycode(hostKeys_, XK_Return);
    EXPECT_NE(down[hostEnter / 8] & (1 << (hostEnter % 8)), 0) << "no Enter is down on B";
    press(keypadEnter, false);
    EXPECT_TRUE(WaitForKeysUp());
    EXPECT_EQ(window.Text(), "<Return><Return>x");
}

// A session opened while A's Caps Lock is on and B's off types under A's from its first
// key, with no click or change of focus first.
class KeyboardLayoutsTestOpeningWithDifferingLocks : public KeyboardLayoutsTest {
  protected:
    KeyboardLayoutsTestOpeningWithDifferingLocks() {
        locksAtStart_ = {.viewer = {.caps = true}, .host = {}};
    }
};

TEST_F(KeyboardLayoutsTestOpeningWithDifferingLocks, TheFirstKeysTypeUnderTheViewersLocks) {
    HostTextWindow window(hostX_.Display());
    ASSERT_TRUE(window.Started());
    ASSERT_TRUE(viewerKeys_->Type(KeysymsOf(U"abc")));
    EXPECT_EQ(WaitForText(window, "ABC"), "ABC");
    EXPECT_EQ(LocksOf(hostKeys_), Locks{.caps = true});
}

// A lock switched off in the tab is the viewer's change, though X switches it off only as
// its key comes up: the session's end brings it back. Both sides' locks are on from
// before the session opens, so that no lock notice still on its way can switch B's.
class KeyboardLayoutsTestOpeningWithLocksOn : public KeyboardLayoutsTest {
  protected:
    KeyboardLayoutsTestOpeningWithLocksOn() {
        locksAtStart_ = {.viewer = kBothOn, .host = kBothOn};
    }
    static constexpr Locks kBothOn = {.caps = true, .num = true};
};

TEST_F(KeyboardLayoutsTestOpeningWithLocksOn, ALockPressedOffInTheTabReturnsWhenTheSessionEnds) {
    // Both keys down together: a lock key reaches B pressed and let go at once, which
    // switches B's lock off for a moment before the tab's key, still down, turns it on
    // again. Tapped one after the other, that moment of the second key would already
    // show both locks off, before its release has switched anything.
    ASSERT_TRUE(viewerKeys_->Tap({"CAPS", "NMLK"}));
    ASSERT_TRUE(WaitForHostLocks({}));
    ASSERT_TRUE(WaitForKeysUp());
    EndSession();
    EXPECT_EQ(LocksOf(hostKeys_), kBothOn);
}

}  // namespace
}  // namespace velmor::app
