#pragma once

#include <atomic>

namespace velmor {

// True while this machine hosts a meeting; the interface sets it when the local user
// starts one and clears it when the meeting ends. A viewer's meeting declaration brings
// its privileges (camera shown without asking, the presenter slot) only while it is set.
extern std::atomic<bool> g_hostMeetingActive;

}  // namespace velmor
