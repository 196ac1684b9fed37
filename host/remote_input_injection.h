#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "capture/host_stream_state.h"
#include "foundation/activity_journal.h"
#include "host/session_key_locks.h"
#include "platform/guarded_screen_areas.h"
#include "platform/input_injector.h"
#include "protocol/input_packet.h"

namespace velmor {

// The viewers' input into the local desktop through one injector. The desktop has one
// state for every button and key, so one object serves every viewer: it knows who
// holds what, so a release from any viewer lets go for all of them and a viewer's end
// lets go of only what nobody else holds. Every call is safe from any thread.
class RemoteInputInjection {
  public:
    // Presses on an area in `guarded` are dropped; whether the desktop takes synthetic
    // input is told to the user through `activity`. All outlive this.
    RemoteInputInjection(platform::InputInjector& injector,
                         const prompts::GuardedScreenAreas& guarded, ActivityJournal& activity);
    RemoteInputInjection(const RemoteInputInjection&) = delete;
    RemoteInputInjection& operator=(const RemoteInputInjection&) = delete;

    // Injects one input packet from `viewer` (its connection's key): pointer, buttons,
    // wheels, keys, typed characters, its lock notice; a pointer event is recorded in
    // `pointer` for the capture. A key a viewer presses types under that viewer's own
    // locks (SessionKeyLocks). Nothing happens while the desktop refuses synthetic input.
    void Inject(const InputPacket& packet, uint64_t viewer, RemotePointer& pointer);

    // Presses the key typing `keysym` while the chord's modifier keys (by place, as
    // "LCTL") are held, then lets go of the modifiers it had to press; modifiers a viewer
    // already holds stay held.
    void PressChord(uint32_t keysym, std::initializer_list<std::string_view> modifiers);
    // Types each character (Unicode code points), independent of the keyboard layout.
    void TypeText(std::u32string_view text);

    // Releases the buttons and keys `viewer` pressed and still holds, so nothing stays
    // pressed after its connection ends; those another viewer also holds stay down. The
    // last viewer that changed the locks gives them back (SessionKeyLocks).
    void ReleaseHeld(uint64_t viewer);
    // Releases everything injected for any viewer and gives the locks back (the
    // pipeline stopped).
    void ReleaseAll();

    // The first check whether the desktop accepts synthetic input; runs once, whichever
    // of start-up or the remote-interaction loop comes first.
    void PrimePermission();
    // Checks again whether synthetic input is accepted and records it; true when it just
    // became accepted.
    bool RecheckPermission();
    // Whether synthetic input was accepted at the last check.
    bool Accepted() const { return allowed_; }

  private:
    // What one viewer pressed that is still down.
    struct HeldInput {
        std::set<platform::PointerButton> buttons;
        // The keys' places (XKB key names).
        std::set<std::string, std::less<>> keys;
        // The first half of a character outside the basic plane, typed as two units.
        char16_t pendingHighSurrogate = 0;
    };

    void CheckPermission();
    bool ButtonHeldLocked(platform::PointerButton button) const;
    bool AnyButtonHeldLocked() const;
    bool KeyHeldLocked(std::string_view place) const;
    void SetButtonLocked(uint64_t viewer, platform::PointerButton button, bool down, double x,
                         double y);
    void InjectMouse(uint64_t viewer, InputMessage message, uint64_t b, int wheelDelta,
                     RemotePointer& pointer);
    void InjectKey(uint64_t viewer, uint16_t virtualKey, bool up);
    void TakeKeyFromOthersLocked(uint64_t viewer, std::string_view place);
    void ForgetKeyLocked(std::string_view place);
    void NoRepeatLocked();
    void InjectCharacter(uint64_t viewer, char16_t unit);
    void ReleaseHeldKeysLocked(uint64_t viewer);

    platform::InputInjector& injector_;
    const prompts::GuardedScreenAreas& guarded_;
    ActivityJournal& activity_;
    std::mutex mutex_;
    // What has been injected and is still in effect; under mutex_.
    double lastPostX_ = 0;
    double lastPostY_ = 0;
    bool hasLastPost_ = false;
    std::map<uint64_t, HeldInput> heldBy_;
    // The key the desktop repeats, and whose press it is.
    struct RepeatingKey {
        uint64_t viewer = 0;
        std::string place;
    };
    std::optional<RepeatingKey> repeating_;
    SessionKeyLocks locks_{injector_};
    std::atomic<bool> allowed_{false};
    std::once_flag permissionChecked_;
};

}  // namespace velmor
