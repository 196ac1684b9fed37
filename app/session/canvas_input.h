#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/key_locks.h"
#include "protocol/input_packet.h"

namespace velmor::app {

// The XKB names of the key with a hardware key code: its own name, then its aliases;
// none for an unnamed key.
using KeyNamesLookup = std::function<std::vector<std::string>(uint32_t scanCode)>;
// This computer's Caps Lock and Num Lock now; nothing when they cannot be read.
using KeyLocksLookup = std::function<std::optional<platform::KeyLocks>()>;

// What a canvas asks of this computer's keyboard.
struct LocalKeyboard {
    KeyNamesLookup keyNames;
    KeyLocksLookup locks;
};

// The Windows virtual key of a physical key: its place on the keyboard through the one
// key table, whatever this computer's layout makes it type, so the host's layout gives
// it its meaning and a press and its release name the same key. 0 for keys the table
// lacks.
uint16_t VirtualKeyForScanCode(uint32_t scanCode, const KeyNamesLookup& lookup);

// The virtual key of a keypad key that types the key `qtKey` (Qt's code of what it
// typed): the navigation key it is while Num Lock is off (Home, End, the arrows, Page Up
// and Down, Insert, Delete, Clear); 0 when it typed a digit or the decimal sign.
uint16_t KeypadNavigationKey(int qtKey);

// The packet that gives the host this computer's lock states.
InputPacket KeyLocksPacket(platform::KeyLocks locks);

// A key as the canvas sends it: the virtual key on the wire and the physical key (its
// scan code) that pressed it. Two physical keys may send one virtual key: the keypad's
// Enter sends Enter.
struct CanvasKey {
    CanvasKey(uint16_t key = 0, uint32_t scan = 0) : virtualKey(key), scanCode(scan) {}
    bool operator==(const CanvasKey&) const = default;
    uint16_t virtualKey;
    uint32_t scanCode;
};

// The keys and buttons this canvas has pressed on the host, so that every press gets
// its release even when the canvas loses the keyboard or the session goes away.
class HeldInput {
  public:
    // Auto-repeated presses go out as further key downs.
    InputPacket KeyPress(CanvasKey key);
    // The release that goes before `key`'s press when another physical key already
    // holds its virtual key: the host presses a key that is down only once, and the
    // second key types again, as at the host's own keyboard.
    std::optional<InputPacket> ReleaseBeforePress(CanvasKey key) const;
    // Nothing for X's auto-repeat releases (each repeat arrives as a release and a
    // press), for keys this canvas never pressed, and while another physical key that
    // sends the same virtual key is still down: the host lets go with the last of them,
    // as two keys that type the same do at the host's own keyboard.
    std::optional<InputPacket> KeyRelease(CanvasKey key, bool autoRepeat);
    // False when the button is already held (Qt may report the second press of a
    // double click twice): that press is not sent again.
    bool ButtonPressed(InputMessage down) { return buttons_.insert(down).second; }
    void ButtonReleased(InputMessage down) { buttons_.erase(down); }
    // Key ups for every held key and button ups for every held button, at `pointer`;
    // afterwards nothing is held. The modifiers go last, after the buttons too, as they
    // modify what goes before: the host's desktop repeats a key that stays down, so
    // Shift let go before `a` could type one more lower-case a.
    std::vector<InputPacket> ReleaseAll(uint64_t pointer);

  private:
    // The physical keys down, by the virtual key they sent.
    std::map<uint16_t, std::set<uint32_t>> keys_;
    std::set<InputMessage> buttons_;
};

// A key release that came without the auto-repeat mark, held until the next event
// shows what it was. X reports a held key as a release and a press made at the same
// time; under load the release can reach Qt before its press, so Qt cannot mark it as
// a repeat, and sending it would let go of the key on the host for a moment.
class PendingRelease {
  public:
    // Holds `key`'s release, made at X time `time`; returns the release held before,
    // which is now final.
    std::optional<CanvasKey> Hold(CanvasKey key, uint64_t time);
    // A press of `key`: when it is the held release's pair (the same physical key,
    // marked as a repeat or made at the same time) the release is dropped and nothing
    // returned; otherwise the held release is returned, final.
    std::optional<CanvasKey> BeforePress(CanvasKey key, bool autoRepeat, uint64_t time);
    // The held release, now final; nothing when none is held.
    std::optional<CanvasKey> Take();
    bool Holding() const { return key_.has_value(); }

  private:
    std::optional<CanvasKey> key_;
    uint64_t time_ = 0;
};

// Wheel turns not yet sent, in notches of 120 units.
class WheelAccumulator {
  public:
    // Adds `notches` and returns the whole notches to send now, if any.
    std::optional<int> Add(double notches);

  private:
    double pending_ = 0;
};

// The wheel packet for `notches` whole notches: the value carries notches x 120 in bits
// 16 to 31.
InputPacket WheelPacket(InputMessage axis, int notches, uint64_t pointer);

}  // namespace velmor::app
