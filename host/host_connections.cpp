#include "host/host_connections.h"

#include <algorithm>
#include <mutex>

namespace velmor {
namespace {

std::mutex g_hostConnsMutex;
std::vector<int> g_hostConns;
std::mutex g_meetingConnsMutex;
std::vector<int> g_meetingConns;

void AddOnce(std::mutex& mutex, std::vector<int>& list, int socket) {
    std::lock_guard lock(mutex);
    if (std::find(list.begin(), list.end(), socket) == list.end()) {
        list.push_back(socket);
    }
}

void RemoveAll(std::mutex& mutex, std::vector<int>& list, int socket) {
    std::lock_guard lock(mutex);
    list.erase(std::remove(list.begin(), list.end(), socket), list.end());
}

}  // namespace

std::vector<int> HostConnectionSockets() {
    std::lock_guard lock(g_hostConnsMutex);
    return g_hostConns;
}

std::vector<int> MeetingConnectionSockets() {
    std::lock_guard lock(g_meetingConnsMutex);
    return g_meetingConns;
}

void TrackMeetingConnection(int socket) {
    AddOnce(g_meetingConnsMutex, g_meetingConns, socket);
}

HostConnScope::HostConnScope(int socket) : socket_(socket) {
    AddOnce(g_hostConnsMutex, g_hostConns, socket_);
}

HostConnScope::~HostConnScope() {
    RemoveAll(g_hostConnsMutex, g_hostConns, socket_);
    // A socket number is reused by later connections: a meeting entry must not outlive
    // the connection that made it.
    RemoveAll(g_meetingConnsMutex, g_meetingConns, socket_);
}

}  // namespace velmor
