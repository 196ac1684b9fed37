#include "viewer/viewer_receive_loop.h"

#include <algorithm>
#include <cerrno>
#include <variant>

#include "base/logger.h"
#include "foundation/connection_history.h"
#include "foundation/process_state.h"
#include "platform/clock.h"
#include "platform/socket_backlog.h"
#include "platform/tcp_peer_liveness.h"
#include "protocol/notice_messages.h"
#include "viewer/host_silence_watch.h"
#include "viewer/receive_backlog.h"
#include "viewer/viewer_service.h"
#include "viewer/viewer_session_ending.h"

namespace velmor {

namespace {

std::string EndingLine(const ViewerSession& session) {
    if (session.hostSilent.load())
        return "[!] " + DescribeSessionEnding(session).headline +
               " - nothing arrived from it for " +
               std::to_string(
                   std::chrono::duration_cast<std::chrono::seconds>(session.hostSilenceLimit)
                       .count()) +
               " s.";
    if (!session.remoteEnding.load() && StalledHere(session))
        return "[!] " + DescribeSessionEnding(session).headline +
               " - this computer stopped "
               "answering for " +
               std::to_string(session.ownStallMs.load() / 1000) + " s.";
    // A meeting's room goes with its connection: a guest that did not leave it and was
    // not told the meeting ended has lost its host, as its status line says.
    if (!session.remoteEnding.load() && session.meeting.load() && !session.closedHere.load())
        return "[!] " + DescribeSessionEnding(session).headline +
               " - the connection closed without a word from it.";
    if (!session.remoteEnding.load() && session.meeting.load())
        return "[*] You left the meeting.";
    if (!session.remoteEnding.load())
        return "[*] Remote Desktop session closed.";
    switch (session.endingReason.load()) {
        case kSessionEndingMeetingEnded:
            return "[-] The meeting was ended by the host.";
        case kSessionEndingNoMeeting:
        case kSessionEndingMeetingFull:
            return "[-] " + DescribeSessionEnding(session).headline + ".";
        case kSessionEndingHostQuitting:
            return "[-] The remote PC closed Velmor Remote. Session closed by remote.";
        default:
            return "[-] Session closed by remote.";
    }
}

// The host's participant id in its own call.
constexpr uint16_t kHostParticipant = 0;

bool SaysHostAlive(const SessionMessage& message) {
    const auto* notice = std::get_if<NoticeMessage>(&message.header);
    return notice != nullptr && notice->code == static_cast<uint32_t>(NoticeCode::HostAlive);
}

// Judges after each message whether the loop is behind the host and tells the handlers
// when that changes.
void JudgeBacklog(ViewerSession& session, ReceiveBacklog& backlog, ViewerMessageHandlers& handlers,
                  int64_t& behindSinceMs) {
    if (!backlog.Behind() && handlers.PictureMovedOn())
        backlog.MovedOnFromKeyPicture();
    const auto unread = platform::UnreadSocketBytes(session.socket.load());
    const int64_t now = platform::SteadyNowMs();
    const bool wasBehind = backlog.Behind();
    if (backlog.Judge(unread, now) == wasBehind)
        return;
    auto log = common::Logger::GetCoreLogger();
    if (!wasBehind) {
        behindSinceMs = now;
        log->warn(
            "[CLIENT] Fell behind the host ({} KB unread, the oldest {} ms old) - skipping "
            "pictures until caught up.",
            unread.value_or(0) / 1024, backlog.LagMs());
    } else {
        log->info("[CLIENT] Caught up with the host after {} ms - asking for a key picture.",
                  now - behindSinceMs);
    }
    handlers.SetBehind(!wasBehind);
}

}  // namespace

void ReceiveHostMessages(ViewerSession& session, ViewerMessageHandlers& handlers,
                         ReceiveTiming& timing) {
    HostSilenceWatch silence(session);
    // A meeting's host may say nothing for long (see below): a host whose machine or
    // network vanished, which closes nothing, is found by the kernel's probes instead.
    if (session.meeting.load() && !platform::GiveUpOnSilentTcpPeer(session.socket.load()))
        common::Logger::GetCoreLogger()->warn(
            "[CLIENT] Could not have the kernel watch {} for a vanished host ({}).", session.target,
            errno);
    bool hostSaysAlive = false;
    // What waited unread for a second is shown late, and the chat, roster and notices
    // behind it arrive late: the loop skips pictures until it has caught up, and handles
    // every other message as it comes.
    ReceiveBacklog backlog;
    int64_t behindSinceMs = 0;
    SessionStreamReader reader(
        StreamReaderRole::kViewer,
        timing.Timed([&silence, &backlog, read = session.Reader()](std::span<uint8_t> bytes) {
            if (!read(bytes))
                return false;
            silence.Heard();
            backlog.Read(bytes.size());
            return true;
        }));
    while (g_appRunning.load() && session.running.load()) {
        timing.BeginMessage();
        auto message = reader.ReadNext();
        if (!message) {
            common::Logger::GetCoreLogger()->info(session.closedHere.load()
                                                      ? "[CLIENT] Connection closed here."
                                                      : "[CLIENT] Connection closed by host.");
            return;
        }
        JudgeBacklog(session, backlog, handlers, behindSinceMs);
        if (!handlers.Handle(*message))
            return;
        // A meeting's host sends its desktop, and the keep-alives that go with it, only
        // while it presents: while the last roster says it does not, a quiet host is not
        // a lost one, unless the host says meanwhile that it is still there (as it does
        // to a guest that reaches it through the relay).
        if (SaysHostAlive(*message)) {
            hostSaysAlive = true;
            silence.Suspend(false);
        }
        if (session.meeting.load() && !hostSaysAlive &&
            std::holds_alternative<CallRosterHeader>(message->header))
            silence.Suspend(session.callState.Presenter() != kHostParticipant);
    }
}

void TearDownAcceptedSession(ViewerService& viewer, const std::shared_ptr<ViewerSession>& session,
                             int64_t acceptedAtMs) {
    session->running = false;
    session->CloseSocket();
    viewer.Activity().Append(EndingLine(*session));
    // The status line said the session was streaming; it says now how it ended.
    const ViewerSessionEnding ending = DescribeSessionEnding(*session);
    viewer.PostStatusLine(ending.headline + ".", ending.unasked, false);
    // The time the session ran here: the steady clock stands still while the machine
    // sleeps, and a stop of this process the host would not wait through is left out.
    const int64_t lengthMs =
        std::max<int64_t>(platform::SteadyNowMs() - acceptedAtMs - session->longStallsMs.load(), 0);
    viewer.History().RecordDuration(session->historyRow, static_cast<uint32_t>(lengthMs / 1000),
                                    HistoryEndingOf(*session));
    if (const size_t unsent = session->callState.PendingChatCount(); unsent > 0)
        viewer.Activity().Append("[!] " + std::to_string(unsent) + " chat line" +
                                 (unsent == 1 ? "" : "s") + " did not reach " +
                                 ViewerSessionLabel(*session) + ".");
    // The session's call is over for this machine: nothing of it stays on show, and the
    // local participant id no longer names anyone.
    session->participantId = 0;
    session->callState.Clear();
    session->callDecoder.Clear();
    viewer.RemoveSession(session->id);
    // After the removal, so the interface that redraws its tabs no longer finds it.
    viewer.NotifySessionsChanged();
}

}  // namespace velmor
