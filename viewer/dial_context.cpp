#include "viewer/dial_context.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>

namespace velmor {
namespace {

std::atomic<uint64_t> g_nextDialId{1};
std::mutex g_dialsMutex;
std::set<uint64_t> g_cancelledDials;
std::map<std::string, DialContext> g_rendezvousDials;
thread_local DialContext t_currentDial;

}  // namespace

DialContext BeginDial(bool meeting) {
    DialContext dial;
    dial.id = g_nextDialId.fetch_add(1);
    dial.meeting = meeting;
    return dial;
}

void CancelDial(uint64_t dialId) {
    if (dialId == 0)
        return;
    std::lock_guard lock(g_dialsMutex);
    g_cancelledDials.insert(dialId);
    std::erase_if(g_rendezvousDials,
                  [dialId](const auto& entry) { return entry.second.id == dialId; });
}

bool DialCancelled(uint64_t dialId) {
    if (dialId == 0)
        return false;
    std::lock_guard lock(g_dialsMutex);
    return g_cancelledDials.contains(dialId);
}

DialContext CurrentDial() {
    return t_currentDial;
}

DialScope::DialScope(DialContext dial) : previous_(t_currentDial) {
    t_currentDial = dial;
}

DialScope::~DialScope() {
    t_currentDial = previous_;
}

void AwaitRendezvous(const std::string& deviceId, DialContext dial) {
    std::lock_guard lock(g_dialsMutex);
    g_rendezvousDials[deviceId] = dial;
}

DialContext RendezvousDialFor(const std::string& deviceId) {
    std::lock_guard lock(g_dialsMutex);
    const auto found = g_rendezvousDials.find(deviceId);
    return found == g_rendezvousDials.end() ? DialContext{} : found->second;
}

}  // namespace velmor
