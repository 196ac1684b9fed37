#include "host/remote_interaction_loop.h"

#include "base/logger.h"
#include "platform/clock.h"
#include "protocol/notice_messages.h"

namespace velmor {
namespace {

constexpr int64_t kPermissionRecheckNs = 2'000'000'000;
constexpr int kPopTimeoutMs = 50;

}  // namespace

void CarryOutRemoteCommand(const RemoteCommand& command, RemotePointer& pointer,
                           const InteractionTargets& targets) {
    switch (command.kind) {
        case RemoteCommandKind::kRemoteInput:
            targets.input.Inject(command.packet, command.viewer, pointer);
            return;
        case RemoteCommandKind::kReleaseHeldInput:
            targets.input.ReleaseHeld(command.viewer);
            return;
        case RemoteCommandKind::kActionCommand:
            // The viewer hears of an action that did not happen; one that did shows.
            if (command.packet.Is(InputControlCode::Action) &&
                !RunRemoteAction(command.packet.value, targets.input, targets.actionClipboard)) {
                targets.connections.Send(static_cast<int>(command.viewer),
                                         EncodeNotice(NoticeCode::ActionNotDone,
                                                      static_cast<uint32_t>(command.packet.value)));
            }
            return;
    }
}

void RunRemoteInteractionLoop(std::atomic<bool>& running, RemotePointer& pointer,
                              RemoteInteractionQueue& queue, InteractionTargets targets) {
    common::Logger::GetCoreLogger()->info("[INPUT] Starting X11 RemoteInteractionLoop");
    targets.input.PrimePermission();
    int64_t lastCheckNs = platform::SteadyNowNs();
    while (running) {
        // A desktop that refused synthetic input may accept it later (an X server
        // restarted with XTEST); notice that without a reconnect.
        if (platform::SteadyNowNs() - lastCheckNs > kPermissionRecheckNs) {
            targets.input.RecheckPermission();
            lastCheckNs = platform::SteadyNowNs();
        }
        RemoteCommand command;
        if (queue.Pop(command, kPopTimeoutMs)) {
            CarryOutRemoteCommand(command, pointer, targets);
        }
    }
    common::Logger::GetCoreLogger()->info("[INPUT] Stopped X11 RemoteInteractionLoop");
}

}  // namespace velmor
