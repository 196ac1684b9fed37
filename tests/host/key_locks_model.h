#pragma once

// What the people around one desktop expect of its Caps Lock and Num Lock, played against
// the real input injection over the recording injector (an X keyboard as far as the locks
// go). Viewers A, C and D take the keyboard with any locks, type, hold keys, use their
// lock keys and Shift, type text and leave in any order; the desktop's own person
// switches its locks. The rules, checked after every step:
// - every key a viewer presses types under that viewer's locks, as its own keyboard has
//   them (a lock is on while it is locked or its key is held down there);
// - the key the desktop repeats is one a viewer holds, and it repeats under that viewer's
//   locks; only right after the desktop's person switched a lock may it follow theirs,
//   until the next key, lock key or lock notice of a viewer, or a viewer's end;
// - once the last viewer is gone each lock is as before the first one came, unless the
//   desktop's person switched it meanwhile: then it is as they left it. The host looks
//   at the locks when a viewer presses a key, uses a lock key, tells its locks or leaves,
//   so switches undone before it looks are not theirs.
// Shared by the model test and its fuzz target.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/remote_input_injection.h"
#include "platform/guarded_screen_areas.h"
#include "platform/key_repeat.h"
#include "platform/memory/input_injector_memory.h"
#include "protocol/virtual_key_map.h"
#include "tests/support/discarded_activity.h"
#include "tests/support/model_steps.h"

namespace velmor::test {

struct LockStep {
    enum class Kind : uint8_t {
        // The viewer's tab takes the keyboard, with the locks its keyboard has (`what`:
        // bit 0 Caps Lock, bit 1 Num Lock); the viewer's first step joins it.
        kTakeKeyboard,
        // Presses key `what` (kKeyA, kKeyB, kKeypad1) and lets go of it.
        kTap,
        // Presses key `what` and keeps it down; pressed again while down, it is that key's
        // auto-repeat.
        kHold,
        // Lets go of one of the keys it holds (`what` picks which).
        kLetGo,
        // Presses lock `what`'s key (0 Caps Lock, 1 Num Lock), or lets go of it while down.
        kLockKey,
        // Presses Shift, or lets go of it while down.
        kShift,
        // Types a character as text (a pasted or composed character).
        kTypeText,
        kLeave,
        // The desktop's own person switches lock `what`; the viewer plays no part.
        kPersonSwitches,
        kCount
    };
    Kind kind = Kind::kTap;
    uint8_t viewer = 0;
    uint8_t what = 0;
};

inline constexpr uint8_t kViewerA = 0, kViewerC = 1, kViewerD = 2;
inline constexpr uint8_t kKeyA = 0, kKeyB = 1, kKeypad1 = 2;
inline constexpr uint8_t kCapsLock = 0, kNumLock = 1;
inline constexpr uint8_t kCapsOn = 1, kNumOn = 2;

inline std::string DescribeStep(const LockStep& step) {
    static constexpr std::array<const char*, 3> kViewers = {"A", "C", "D"};
    static constexpr std::array<const char*, 3> kKeys = {"a", "b", "keypad 1"};
    static constexpr std::array<const char*, 2> kLocks = {"Caps Lock", "Num Lock"};
    const std::string who = kViewers[step.viewer % 3];
    const std::string key = kKeys[step.what % 3];
    const std::string lock = kLocks[step.what % 2];
    switch (step.kind) {
        case LockStep::Kind::kTakeKeyboard:
            return who + " takes the keyboard (Caps Lock " + (step.what & kCapsOn ? "on" : "off") +
                   ", Num Lock " + (step.what & kNumOn ? "on" : "off") + ")";
        case LockStep::Kind::kTap:
            return who + " taps " + key;
        case LockStep::Kind::kHold:
            return who + " holds " + key;
        case LockStep::Kind::kLetGo:
            return who + " lets go of a key it holds";
        case LockStep::Kind::kLockKey:
            return who + " presses " + lock + ", or lets go of it";
        case LockStep::Kind::kShift:
            return who + " presses Shift, or lets go of it";
        case LockStep::Kind::kTypeText:
            return who + " types text";
        case LockStep::Kind::kLeave:
            return who + " leaves";
        case LockStep::Kind::kPersonSwitches:
            return "the desktop's person switches " + lock;
        case LockStep::Kind::kCount:
            break;
    }
    return "?";
}

inline std::string DescribeSteps(const std::vector<LockStep>& steps) {
    std::string out;
    for (const LockStep& step : steps) {
        out += (out.empty() ? "" : "; ") + DescribeStep(step);
    }
    return out;
}

inline std::vector<LockStep> LockStepsFromBytes(std::span<const uint8_t> bytes) {
    return StepsFromBytes<LockStep>(bytes, 3);
}

// Keys far more often than leaving, so that sessions last a while.
inline std::vector<LockStep> RandomLockSteps(uint32_t seed, size_t count) {
    return RandomSteps<LockStep>(seed, count, 3, {4, 6, 6, 5, 4, 2, 1, 1, 2});
}

class KeyLocksModel {
  public:
    explicit KeyLocksModel(platform::KeyLocks desktop) {
        injector_.SetDesktopLocks(desktop);
        input_.PrimePermission();
    }

    // Plays `steps` from the start; the first rule broken, with the steps up to it.
    static std::optional<std::string> Play(const std::vector<LockStep>& steps,
                                           platform::KeyLocks desktop = {}) {
        KeyLocksModel model(desktop);
        return PlaySteps(model, steps);
    }

    // The steps played so far.
    const std::string& Played() const { return played_; }

    std::optional<std::string> Step(const LockStep& step) {
        using Kind = LockStep::Kind;
        if (step.kind == Kind::kPersonSwitches) {
            Note(step);
            PersonSwitches(step.what % 2);
            return std::nullopt;
        }
        const uint8_t who = step.viewer % 3;
        if (!viewers_.contains(who)) {
            // A viewer's first step is its joining.
            const uint8_t locks = step.kind == Kind::kTakeKeyboard ? step.what : 0;
            Note({Kind::kTakeKeyboard, who, locks});
            return Join(who, locks);
        }
        if (step.kind != Kind::kLockKey && step.kind != Kind::kShift && step.kind != Kind::kLetGo) {
            Note(step);
        }
        const size_t before = injector_.Events().size();
        switch (step.kind) {
            case Kind::kTakeKeyboard:
                Look();
                viewers_[who].locked = LocksOf(step.what);
                Send(who, Notice(viewers_[who].locked));
                break;
            case Kind::kTap: {
                const uint16_t key = KeyFor(who, step.what);
                Press(who, key);
                LetGoOf(who, key, true);
                break;
            }
            case Kind::kHold:
                Press(who, HeldOrNewKey(who, step.what));
                break;
            case Kind::kLetGo:
                if (!viewers_[who].held.empty()) {
                    LetGoOf(who, viewers_[who].held[step.what % viewers_[who].held.size()]);
                }
                break;
            case Kind::kLockKey:
                LockKey(who, step.what % 2);
                break;
            case Kind::kShift:
                if (Holds(who, kShiftKey)) {
                    LetGoOf(who, kShiftKey);
                } else {
                    Press(who, kShiftKey);
                }
                break;
            case Kind::kTypeText:
                Send(who, Packet(InputMessage::Char, 'x'));
                break;
            case Kind::kLeave:
                return Leave(who);
            case Kind::kPersonSwitches:
            case Kind::kCount:
                break;
        }
        if (std::optional<std::string> broken = CheckTyped(who, before)) {
            return broken;
        }
        return CheckRepeat();
    }

  private:
    static constexpr uint16_t kShiftKey = 16;

    struct Viewer {
        // Its keyboard's locks as locked, and per lock key held down whether that lock
        // was on at its press (X switches it off as the key comes up then).
        platform::KeyLocks locked;
        std::array<std::optional<bool>, 2> lockKeyDown;
        // The keys it holds (virtual-key codes), oldest first.
        std::vector<uint16_t> held;
    };

    static platform::KeyLocks LocksOf(uint8_t bits) {
        return {(bits & kCapsOn) != 0, (bits & kNumOn) != 0};
    }
    static bool& LockOf(platform::KeyLocks& locks, uint8_t lock) {
        return lock == kCapsLock ? locks.capsLock : locks.numLock;
    }
    static InputPacket Packet(InputMessage message, uint64_t value) {
        InputPacket packet;
        packet.msg = static_cast<uint32_t>(message);
        packet.value = value;
        return packet;
    }
    static InputPacket Notice(platform::KeyLocks locks) {
        InputPacket packet;
        packet.msg = static_cast<uint32_t>(InputControlCode::KeyboardLocks);
        packet.value = (locks.capsLock ? kCapsLockOn : 0) | (locks.numLock ? kNumLockOn : 0);
        return packet;
    }
    static std::string PlaceOf(uint16_t key) {
        if (const std::optional<KeypadKey> keypad = KeypadKeyOfVirtualKey(key)) {
            return std::string(keypad->place);
        }
        return std::string(KeyPlaceOfVirtualKey(key).value_or(""));
    }
    static std::string Named(platform::KeyLocks locks) {
        return std::string("Caps Lock ") + (locks.capsLock ? "on" : "off") + ", Num Lock " +
               (locks.numLock ? "on" : "off");
    }

    // The locks `who`'s keys type under on its own keyboard.
    platform::KeyLocks Typing(uint8_t who) {
        const Viewer& viewer = viewers_[who];
        return {viewer.locked.capsLock || viewer.lockKeyDown[kCapsLock].has_value(),
                viewer.locked.numLock || viewer.lockKeyDown[kNumLock].has_value()};
    }
    // The code a key sends from `who`'s keyboard: the keypad's 1 is End without Num Lock.
    uint16_t KeyFor(uint8_t who, uint8_t what) {
        switch (what % 3) {
            case kKeyA:
                return 'A';
            case kKeyB:
                return 'B';
            default:
                return Typing(who).numLock ? 97 : 35;
        }
    }
    // A key `who` holds is pressed again as itself, whatever its Num Lock says now.
    uint16_t HeldOrNewKey(uint8_t who, uint8_t what) {
        const uint16_t key = KeyFor(who, what);
        if (what % 3 == kKeypad1) {
            for (const uint16_t held : {uint16_t{97}, uint16_t{35}}) {
                if (Holds(who, held)) {
                    return held;
                }
            }
        }
        return key;
    }
    bool Holds(uint8_t who, uint16_t key) {
        const std::vector<uint16_t>& held = viewers_[who].held;
        return std::find(held.begin(), held.end(), key) != held.end();
    }

    void Send(uint8_t who, const InputPacket& packet) { input_.Inject(packet, who, pointer_); }
    void Note(const LockStep& step) { Note(DescribeStep(step)); }
    void Note(const std::string& step) { played_ += (played_.empty() ? "" : "; ") + step; }
    static std::string KeyName(uint16_t key) {
        switch (key) {
            case kShiftKey:
                return "Shift";
            case 20:
                return "Caps Lock";
            case 144:
                return "Num Lock";
            case 97:
                return "keypad 1";
            case 35:
                return "keypad End";
            default:
                return std::string(1, static_cast<char>(key - 'A' + 'a'));
        }
    }
    static std::string ViewerName(uint8_t who) {
        return DescribeStep({LockStep::Kind::kLeave, who, 0}).substr(0, 1);
    }

    std::optional<std::string> Join(uint8_t who, uint8_t what) {
        if (viewers_.empty()) {
            before_ = injector_.Locks();
            personSwitched_ = {};
            personFrom_.reset();
        } else {
            Look();
        }
        viewers_[who].locked = LocksOf(what);
        Send(who, Notice(viewers_[who].locked));
        return CheckRepeat();
    }

    void Press(uint8_t who, uint16_t key) {
        if (key == kShiftKey) {
            Note(ViewerName(who) + " presses Shift");
        }
        Look();
        const std::string place = PlaceOf(key);
        // Pressed again while it is down as this viewer's, X takes no notice of it.
        if (const auto owned = owner_.find(place); owned != owner_.end() && owned->second == who) {
            untyped_ = place;
        }
        Send(who, Packet(InputMessage::KeyDown, key));
        owner_[place] = who;
        if (!Holds(who, key)) {
            viewers_[who].held.push_back(key);
        }
    }

    // A release lets go of the key on the desktop, whoever else pressed it there.
    void LetGoOf(uint8_t who, uint16_t key, bool tapped = false) {
        if (!tapped) {
            Note(ViewerName(who) + " lets go of " + KeyName(key));
        }
        Send(who, Packet(InputMessage::KeyUp, key));
        owner_.erase(PlaceOf(key));
        std::erase(viewers_[who].held, key);
    }

    void LockKey(uint8_t who, uint8_t lock) {
        Look();
        Viewer& viewer = viewers_[who];
        const uint16_t key = lock == kCapsLock ? 20 : 144;
        bool& locked = LockOf(viewer.locked, lock);
        if (!viewer.lockKeyDown[lock]) {
            Note(ViewerName(who) + " presses " + KeyName(key));
            viewer.lockKeyDown[lock] = locked;
            locked = true;
            Send(who, Packet(InputMessage::KeyDown, key));
            return;
        }
        Note(ViewerName(who) + " lets go of " + KeyName(key));
        if (*viewer.lockKeyDown[lock]) {
            locked = false;
        }
        viewer.lockKeyDown[lock].reset();
        Send(who, Packet(InputMessage::KeyUp, key));
    }

    std::optional<std::string> Leave(uint8_t who) {
        Look();
        input_.ReleaseHeld(who);
        viewers_.erase(who);
        std::erase_if(owner_, [who](const auto& owned) { return owned.second == who; });
        if (!viewers_.empty()) {
            return CheckRepeat();
        }
        platform::KeyLocks expected = *before_;
        for (const uint8_t lock : {kCapsLock, kNumLock}) {
            if (personSwitched_[lock]) {
                LockOf(expected, lock) = *personSwitched_[lock];
            }
        }
        const platform::KeyLocks now = *injector_.Locks();
        if (now != expected) {
            return "the last viewer is gone and the desktop has " + Named(now) + ", not " +
                   Named(expected);
        }
        return std::nullopt;
    }

    void PersonSwitches(uint8_t lock) {
        platform::KeyLocks locks = *injector_.Locks();
        if (!viewers_.empty() && !personFrom_) {
            personFrom_ = locks;
        }
        LockOf(locks, lock) = !LockOf(locks, lock);
        injector_.SetDesktopLocks(locks);
        repeatMayFollowPerson_ = !viewers_.empty();
    }

    // The host looks at the desktop's locks: what its person switched since counts.
    void Look() {
        repeatMayFollowPerson_ = false;
        if (!personFrom_) {
            return;
        }
        platform::KeyLocks now = *injector_.Locks();
        for (const uint8_t lock : {kCapsLock, kNumLock}) {
            if (LockOf(now, lock) != LockOf(*personFrom_, lock)) {
                personSwitched_[lock] = LockOf(now, lock);
            }
        }
        personFrom_.reset();
    }

    // Every key `who` pressed in this step typed under its locks.
    std::optional<std::string> CheckTyped(uint8_t who, size_t from) {
        const auto events = injector_.Events();
        const std::string untyped = std::exchange(untyped_, {});
        for (size_t i = from; i < events.size(); ++i) {
            const auto& event = events[i];
            const bool pressed =
                (event.kind == platform::RecordingInputInjector::Kind::kKeyAt ||
                 event.kind == platform::RecordingInputInjector::Kind::kKeypadKeyAt) &&
                event.down;
            if (pressed && platform::RepeatsWhileHeld(event.place) && event.place != untyped &&
                event.locks != Typing(who)) {
                return event.place + " typed under " + Named(event.locks) +
                       " where its viewer has " + Named(Typing(who));
            }
        }
        return std::nullopt;
    }

    // The key the desktop repeats is held by a viewer and repeats under its locks.
    std::optional<std::string> CheckRepeat() {
        const std::optional<std::string> repeating = injector_.RepeatingKey();
        if (!repeating || repeatMayFollowPerson_) {
            return std::nullopt;
        }
        const auto owner = owner_.find(*repeating);
        if (owner == owner_.end()) {
            return *repeating + " repeats on the desktop though no viewer holds it";
        }
        const platform::KeyLocks typing = injector_.TypingLocks();
        if (typing != Typing(owner->second)) {
            return *repeating + " repeats under " + Named(typing) + " where its viewer has " +
                   Named(Typing(owner->second));
        }
        return std::nullopt;
    }

    platform::RecordingInputInjector injector_;
    prompts::GuardedScreenAreas guarded_;
    DiscardedActivity activity_;
    RemoteInputInjection input_{injector_, guarded_, activity_.journal};
    RemotePointer pointer_;
    std::map<uint8_t, Viewer> viewers_;
    // Which viewer's press each key down on the desktop is.
    std::map<std::string, uint8_t> owner_;
    // The desktop's locks as the first viewer found them.
    std::optional<platform::KeyLocks> before_;
    // Per lock, what the desktop's person left it at, once they switched it.
    std::array<std::optional<bool>, 2> personSwitched_;
    // The locks before the person's switches since the host last looked.
    std::optional<platform::KeyLocks> personFrom_;
    bool repeatMayFollowPerson_ = false;
    // A key pressed in this step that types nothing.
    std::string untyped_;
    // The steps as played, for a report.
    std::string played_;
};

}  // namespace velmor::test
