/*
 * Maps each socket to a shared entry that holds its sender pointer and its own mutex, in a
 * process-wide map behind a separate mutex. A scope registers the entry; each free function looks
 * it up, releases the map lock, and then locks only that entry. The shared_ptr keeps the entry
 * alive after the scope erases it. The map mutex and an entry mutex are never held together.
 */
#include "host/live_connections.h"

#include <sys/socket.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace velmor {
namespace {

struct LiveConnection {
    std::mutex mutex;
    // Null once the connection's scope ended.
    SessionSender* sender = nullptr;
};

std::mutex g_liveMutex;
std::map<int, std::shared_ptr<LiveConnection>> g_live;

std::shared_ptr<LiveConnection> Find(int socket) {
    std::lock_guard lock(g_liveMutex);
    auto found = g_live.find(socket);
    return found == g_live.end() ? nullptr : found->second;
}

}  // namespace

LiveConnectionScope::LiveConnectionScope(int socket, SessionSender& sender) : socket_(socket) {
    auto entry = std::make_shared<LiveConnection>();
    entry->sender = &sender;
    std::lock_guard lock(g_liveMutex);
    // If the socket number is already registered, its entry is replaced.
    g_live[socket_] = std::move(entry);
}

LiveConnectionScope::~LiveConnectionScope() {
    std::shared_ptr<LiveConnection> entry;
    {
        std::lock_guard lock(g_liveMutex);
        auto found = g_live.find(socket_);
        if (found == g_live.end()) {
            return;
        }
        // Moving the entry out keeps it alive after the erase, so its mutex can still be locked
        // below.
        entry = std::move(found->second);
        g_live.erase(found);
    }
    // Locking the entry waits for any send, flush or close in progress. After the pointer is
    // nulled, a caller that found the entry earlier sees null and returns false.
    std::lock_guard lock(entry->mutex);
    entry->sender = nullptr;
}

bool SendToLiveConnection(int socket, std::span<const uint8_t> message) {
    const std::shared_ptr<LiveConnection> entry = Find(socket);
    if (!entry) {
        return false;
    }
    std::lock_guard lock(entry->mutex);
    return entry->sender != nullptr && entry->sender->Send(message);
}

bool FlushLiveConnection(int socket, std::chrono::steady_clock::time_point deadline) {
    const std::shared_ptr<LiveConnection> entry = Find(socket);
    if (!entry) {
        return false;
    }
    // The registry's lock is not held while waiting: a slow peer holds up only itself.
    std::lock_guard lock(entry->mutex);
    return entry->sender != nullptr && entry->sender->Flush(deadline);
}

bool FinishLiveConnection(int socket) {
    const std::shared_ptr<LiveConnection> entry = Find(socket);
    if (!entry) {
        return false;
    }
    std::lock_guard lock(entry->mutex);
    if (entry->sender == nullptr) {
        return false;
    }
    // The lambda captures the socket by value, so it stays valid whenever the sender runs it.
    entry->sender->FinishAfterQueued([socket] { ::shutdown(socket, SHUT_WR); });
    return true;
}

void CloseLiveConnections() {
    // The entries are copied so that Close runs outside the map lock. Scopes can then be created
    // or destroyed while connections close.
    std::vector<std::shared_ptr<LiveConnection>> entries;
    {
        std::lock_guard lock(g_liveMutex);
        for (const auto& [socket, entry] : g_live) {
            entries.push_back(entry);
        }
    }
    for (const auto& entry : entries) {
        std::lock_guard lock(entry->mutex);
        if (entry->sender != nullptr) {
            entry->sender->Close();
        }
    }
}

}  // namespace velmor
