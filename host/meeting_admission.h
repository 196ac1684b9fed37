#pragma once

#include <string>

#include "host/call_membership.h"
#include "host/upstream_dispatcher.h"

namespace velmor {

// Control 1242, the viewer of `context` declaring itself a meeting guest: it joins the
// meeting this host hosts now through `membership`, named `name`, as a watch-only
// connection listed among the meeting's guests. With no meeting on, or the meeting full,
// it is told why and its connection ends: a guest is never let into a room that is not
// there, nor left watching outside the roster. A second declaration changes nothing.
void AdmitMeetingGuest(UpstreamContext& context, CallMembership& membership,
                       const std::string& name);

}  // namespace velmor
