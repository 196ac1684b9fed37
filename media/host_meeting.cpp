/*
 * Defines the process-wide hosting flag, which starts false at launch.
 */
#include "media/host_meeting.h"

namespace velmor {

std::atomic<bool> g_hostMeetingActive{false};

}  // namespace velmor
