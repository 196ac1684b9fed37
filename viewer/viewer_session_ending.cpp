/*
 * Turns the flags a finished session left behind into what the user and the connection history are
 * told. Describe checks them in a fixed order: the user here closing it comes first, then the
 * host's silence, then a stall of this process, then a close with no word from the host, and the
 * host's stated reason last. HistoryEndingOf and EndedByCut read the same flags, closedHere first.
 */
#include "viewer/viewer_session_ending.h"

#include "protocol/call_magics.h"
#include "protocol/notice_messages.h"
#include "viewer/viewer_session_registry.h"

namespace velmor {

namespace {

ViewerSessionEnding Describe(const ViewerSession& session) {
    const std::string who = ViewerSessionLabel(session);
    if (session.closedHere.load() && session.meeting.load())
        return {false, "You left the meeting", "You left the meeting at " + who + "."};
    if (session.closedHere.load())
        return {false, "Session with " + who + " closed", "You closed the session."};
    // Only endings that came from the connection or from the host's plain end get this line;
    // closing here and the meeting endings do not.
    const std::string dialAgain = " Close this tab, or dial again to reconnect.";
    if (session.hostSilent.load()) {
        // Whole seconds of the limit: the default 15000 ms reads as 15 s.
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(session.hostSilenceLimit).count();
        return {true, "Connection to " + who + " lost",
                "Nothing arrived from it for " + std::to_string(seconds) +
                    " s: the network or that machine stopped answering." + dialAgain};
    }
    // A wordless close after this process itself stood still: with ownStallMs 20500 and the limit
    // 15000, the text names 20 s, rounded down.
    if (!session.remoteEnding.load() && StalledHere(session)) {
        return {true, "Connection to " + who + " lost",
                "This computer stopped answering for " +
                    std::to_string(session.ownStallMs.load() / 1000) + " s, and " + who +
                    " ended the session." + dialAgain};
    }
    if (!session.remoteEnding.load()) {
        return {true, "Connection to " + who + " lost",
                "The connection was closed at the other end without a word." + dialAgain};
    }
    // The host did send an ending here, so its code picks the words; an unknown code falls to the
    // general line.
    switch (session.endingReason.load()) {
        case kSessionEndingMeetingEnded:
            return {true, "The meeting has ended", who + " ended the meeting."};
        case kSessionEndingNoMeeting:
            return {
                true, "No meeting is on at " + who,
                "The meeting ended, or has not started yet. Join it once " + who + " starts it."};
        case kSessionEndingMeetingFull:
            return {true, "The meeting at " + who + " is full",
                    "It has room for " + std::to_string(kMaxCallParticipants - 1) + " guests."};
        case kSessionEndingHostQuitting:
            return {true, who + " closed Velmor Remote",
                    "The session ended at the other end." + dialAgain};
        default:
            return {true, who + " ended the session",
                    "The session ended at the other end." + dialAgain};
    }
}

}  // namespace

// A stall of exactly 15000 ms already counts against the default limit of 15000 ms.
bool StalledHere(const ViewerSession& session) {
    return session.ownStallMs.load() >=
           std::chrono::duration_cast<std::chrono::milliseconds>(session.hostSilenceLimit).count();
}

ViewerSessionEnding DescribeSessionEnding(const ViewerSession& session) {
    ViewerSessionEnding ending = Describe(session);
    // A meeting's tab is its room: once the room is gone, however it went, the guest is
    // back on the dashboard, told on the status line. A guest far behind in reading may
    // see the host's end only as the connection closing.
    if (session.meeting.load()) {
        // Overrides Describe, so no meeting ending leaves a tab.
        ending.unasked = false;
    }
    return ending;
}

ConnectionHistory::Ending HistoryEndingOf(const ViewerSession& session) {
    if (session.closedHere.load())
        return ConnectionHistory::Ending::Normal;
    // Silence outweighs any word from the host: hostSilent alone makes it lost.
    if (session.hostSilent.load() || !session.remoteEnding.load())
        return ConnectionHistory::Ending::Lost;
    return ConnectionHistory::Ending::Ended;
}

bool EndedByCut(const ViewerSession& session) {
    // Unlike HistoryEndingOf, hostSilent plays no part: a silent host that had sent its ending is
    // not a cut.
    return !session.closedHere.load() && !session.remoteEnding.load();
}

}  // namespace velmor
