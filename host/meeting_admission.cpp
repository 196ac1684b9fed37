/*
 * Handles a viewer declaring itself a meeting guest. A flag on the connection state lets only the
 * first declaration through, the socket is tracked as a guest, and then membership decides. On
 * success the join is logged as watch-only; otherwise the activity note and the ending notice are
 * chosen by whether a host meeting is active.
 */
#include "host/meeting_admission.h"

#include "base/logger.h"
#include "protocol/notice_messages.h"

namespace velmor {

void AdmitMeetingGuest(UpstreamContext& context, CallMembership& membership,
                       const std::string& name) {
    // exchange returns the previous value, so only the first declaration proceeds. The flag stays
    // set even when the join is refused.
    if (context.state.meeting.exchange(true)) {
        return;
    }
    auto log = common::Logger::GetCoreLogger();
    // Listed as a guest before it joins: a meeting that ends in between tells it too.
    context.connections.TrackMeeting(context.socket);
    if (membership.JoinMeeting(name)) {
        log->info("{}: session declared itself a meeting - control channels off.", context.tag);
        context.activity.Append("[+] A meeting participant joined (watch-only).");
        return;
    }
    // JoinMeeting has already refused, so an active meeting here means it is full.
    const bool full = context.calls.hostCall.registry.HostMeetingActive();
    log->info("{}: declared itself a meeting guest, but {} - told so, ending the session.",
              context.tag, full ? "the meeting is full" : "no meeting is on here");
    context.activity.Append(full ? "[!] Someone could not join the meeting: it is full."
                                 : "[*] Someone dialled the meeting code while no meeting was "
                                   "on, and was told so.");
    context.connections.EndWithNotice(context.socket,
                                      full ? kSessionEndingMeetingFull : kSessionEndingNoMeeting);
}

}  // namespace velmor
