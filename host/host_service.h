#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "capture/privacy_overlays.h"
#include "clipboard/clipboard_sync.h"
#include "foundation/activity_journal.h"
#include "foundation/live_local_addresses.h"
#include "host/broadcast_engine.h"
#include "host/host_connections.h"
#include "host/hosted_sessions.h"
#include "host/known_devices.h"
#include "host/peer_lockout.h"
#include "host/remote_actions.h"
#include "host/remote_input_injection.h"
#include "host/session_auth.h"
#include "host/temporary_access_code.h"
#include "media/audio/audio_broadcaster.h"
#include "media/call_service.h"
#include "platform/display_blanker.h"
#include "platform/guarded_screen_areas.h"
#include "platform/host_prompts.h"
#include "platform/input_injector.h"

namespace velmor {

// What the application lends the host service from the desktop session it runs in; a
// test passes what its subject needs. A part left empty is not there, unless its comment
// names what stands in for it.
struct HostDesktop {
    // Whether this host starts with the user's session (the login item), asked once per
    // connection for the viewer's notice: the login item lives in the local records,
    // which sit beside the host service, not below it. Empty: nobody can tell.
    std::function<bool()> startsWithSession{};
    // The clipboard's text, which a viewer's paste and type-the-clipboard actions take.
    ActionClipboard actionClipboard{};
    // The desktop's synthetic input; empty: an X11 injector for $DISPLAY, connected on
    // first use and closed with the service.
    std::shared_ptr<platform::InputInjector> injector{};
    // Where questions to the local user show; empty: every question declines at once.
    std::shared_ptr<prompts::LocalPrompts> localPrompts{};
    // What blacks the monitors out in privacy mode; empty: the display server's, made
    // when privacy mode is first turned on.
    std::shared_ptr<platform::DisplayBlanker> blanker{};
};

// What the host side of the process keeps from start-up to quit, for every viewer
// connection it serves: the application builds one and hands it to each connection by
// reference; a test builds its own.
struct HostService {
    HostService(media::CallService& callService, ClipboardSync& clipboardSync,
                ActivityJournal& journal, HostDesktop desktopParts = {})
        : calls(callService),
          clipboard(clipboardSync),
          activity(journal),
          desktop(Completed(std::move(desktopParts))) {}
    HostService(const HostService&) = delete;
    HostService& operator=(const HostService&) = delete;

    // The calls and media side, which the host's call members join and the viewers'
    // voices are played by; it outlives this.
    media::CallService& calls;
    // This machine's clipboard as the viewers see it; it outlives this.
    ClipboardSync& clipboard;
    // What the host tells the user; it outlives this.
    ActivityJournal& activity;
    // What the application lent it, with an X11 injector and prompts without windows for
    // the parts it left empty.
    const HostDesktop desktop;
    // This machine's device ID, which the host tells each viewer it admits; 0 (not told)
    // until start-up has loaded it, and for good when it could not.
    std::atomic<uint32_t> deviceId{0};
    // This machine's addresses: a viewer connecting from one of them is this machine
    // itself. The application sets them at start-up, before the listeners start, and
    // refreshes them as they come and go.
    LiveLocalAddresses addresses;
    // Where questions to the local user about a connected viewer show: that viewer's
    // presses there are dropped.
    prompts::GuardedScreenAreas guardedAreas;
    // The viewers' input into the desktop, injected by the interaction thread.
    RemoteInputInjection input{*desktop.injector, guardedAreas, activity};
    // What a viewer's secret is judged against.
    sessionauth::TemporaryAccessCode accessCode;
    sessionauth::PeerLockout lockout;
    sessionauth::KnownDevices knownDevices{sessionauth::KnownDevicesPath(), &activity};
    sessionauth::AdmissionShared admissionShared;
    // The host's system audio, captured once for every viewer that has audio on; silent
    // while the calls service's players are audible.
    hostaudio::AudioBroadcaster screenAudio{calls.loudspeaker.playback};
    // Privacy mode, which viewers turn on and off while the engine's capture runs.
    hostprivacy::PrivacyOverlays privacy{desktop.blanker};
    // Before the engine, whose interaction thread answers viewers through them.
    HostConnections connections;
    // The admitted viewers as the person at this machine sees them, who may end each.
    HostedSessions hosted{connections};
    HostBroadcastEngine engine{
        {input, desktop.actionClipboard, connections}, screenAudio, privacy, activity};

  private:
    static HostDesktop Completed(HostDesktop desktop) {
        if (!desktop.injector) {
            desktop.injector = platform::CreateX11InputInjector();
        }
        if (!desktop.localPrompts) {
            desktop.localPrompts = std::make_shared<prompts::LocalPrompts>();
        }
        return desktop;
    }
};

}  // namespace velmor
