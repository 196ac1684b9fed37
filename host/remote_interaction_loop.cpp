#include "host/remote_interaction_loop.h"

#include "base/logger.h"
#include "clipboard/clipboard_sync.h"
#include "host/remote_actions.h"
#include "host/remote_input_injection.h"
#include "platform/clock.h"
#include "protocol/notice_messages.h"

namespace velmor {
namespace {

constexpr int64_t kPermissionRecheckNs = 2'000'000'000;
constexpr int kPopTimeoutMs = 50;

void Execute(RemoteCommand& command, RemotePointer& pointer, HostConnections& connections,
             ClipboardSync& clipboard) {
    switch (command.kind) {
        case RemoteCommandKind::kRemoteInput:
            InjectRemoteInput(command.packet, command.viewer, pointer);
            return;
        case RemoteCommandKind::kReleaseHeldInput:
            ReleaseHeldRemoteInput(command.viewer);
            return;
        case RemoteCommandKind::kActionCommand:
            // The viewer hears of an action that did not happen; one that did shows.
            if (command.packet.Is(InputControlCode::Action) &&
                !RunRemoteAction(command.packet.value)) {
                connections.Send(static_cast<int>(command.viewer),
                                 EncodeNotice(NoticeCode::ActionNotDone,
                                              static_cast<uint32_t>(command.packet.value)));
            }
            return;
        case RemoteCommandKind::kClipboardPayload:
            clipboard.ApplyRemoteClipboard(command.clipPeer, command.clipType,
                                           std::move(command.payload), command.hash);
            return;
    }
}

}  // namespace

void RunRemoteInteractionLoop(std::atomic<bool>& running, RemotePointer& pointer,
                              RemoteInteractionQueue& queue, HostConnections& connections,
                              ClipboardSync& clipboard) {
    common::Logger::GetCoreLogger()->info("[INPUT] Starting X11 RemoteInteractionLoop");
    PrimeRemoteInputPermissions();
    int64_t lastCheckNs = platform::SteadyNowNs();
    while (running) {
        // A desktop that refused synthetic input may accept it later (an X server
        // restarted with XTEST); notice that without a reconnect.
        if (platform::SteadyNowNs() - lastCheckNs > kPermissionRecheckNs) {
            RecheckRemoteInputPermission();
            lastCheckNs = platform::SteadyNowNs();
        }
        RemoteCommand command;
        if (queue.Pop(command, kPopTimeoutMs)) {
            Execute(command, pointer, connections, clipboard);
        }
    }
    common::Logger::GetCoreLogger()->info("[INPUT] Stopped X11 RemoteInteractionLoop");
}

}  // namespace velmor
