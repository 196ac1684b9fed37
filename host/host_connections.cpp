/*
 * Keeps two registries keyed by socket number: lists of all connection sockets and of meeting
 * sockets under listMutex_, and a map of live entries pointing at each connection's sender and
 * state under liveMutex_. Other threads send, flush, finish or note an end through the live map;
 * each entry has its own mutex, and RemoveLive nulls its pointers under it, so a caller holding an
 * entry found before removal sees nullptr afterwards. The scope classes pair Add with Remove and
 * AddLive with RemoveLive.
 */
#include "host/host_connections.h"

#include <sys/socket.h>

#include <algorithm>

#include "protocol/notice_messages.h"

namespace velmor {
namespace {

void RemoveAll(std::vector<int>& list, int socket) {
    // Erase-remove drops every copy of the socket, not only the first.
    list.erase(std::remove(list.begin(), list.end(), socket), list.end());
}

}  // namespace

std::vector<int> HostConnections::Sockets() const {
    MutexLock lock(listMutex_);
    // Returned by copy, so the caller iterates without holding the lock.
    return sockets_;
}

std::vector<int> HostConnections::MeetingSockets() const {
    MutexLock lock(listMutex_);
    return meeting_;
}

void HostConnections::TrackMeeting(int socket) {
    MutexLock lock(listMutex_);
    // Tracking the same socket twice leaves one entry.
    if (std::find(meeting_.begin(), meeting_.end(), socket) == meeting_.end()) {
        meeting_.push_back(socket);
    }
}

void HostConnections::Add(int socket) {
    MutexLock lock(listMutex_);
    if (std::find(sockets_.begin(), sockets_.end(), socket) == sockets_.end()) {
        sockets_.push_back(socket);
    }
}

void HostConnections::Remove(int socket) {
    MutexLock lock(listMutex_);
    RemoveAll(sockets_, socket);
    // A socket number is reused by later connections: a meeting entry must not outlive
    // the connection that made it.
    RemoveAll(meeting_, socket);
}

void HostConnections::AddLive(int socket, SessionSender& sender, HostConnectionState* state) {
    auto entry = std::make_shared<Live>();
    entry->sender = &sender;
    entry->state = state;
    MutexLock lock(liveMutex_);
    // A socket number already present has its entry replaced by the new one.
    live_[socket] = std::move(entry);
}

void HostConnections::RemoveLive(int socket) {
    std::shared_ptr<Live> entry;
    {
        MutexLock lock(liveMutex_);
        auto found = live_.find(socket);
        if (found == live_.end()) {
            return;
        }
        // The entry leaves the map before its own lock is taken, so liveMutex_ is never held while
        // waiting on an entry.
        entry = std::move(found->second);
        live_.erase(found);
    }
    // Waits out any Send, Flush or Finish in progress on this entry, then nulls the pointers;
    // later callers holding the entry get false.
    std::lock_guard lock(entry->mutex);
    entry->sender = nullptr;
    entry->state = nullptr;
}

std::shared_ptr<HostConnections::Live> HostConnections::FindLive(int socket) const {
    MutexLock lock(liveMutex_);
    auto found = live_.find(socket);
    return found == live_.end() ? nullptr : found->second;
}

bool HostConnections::Send(int socket, std::span<const uint8_t> message) {
    const std::shared_ptr<Live> entry = FindLive(socket);
    if (!entry) {
        return false;
    }
    std::lock_guard lock(entry->mutex);
    return entry->sender != nullptr && entry->sender->Send(message);
}

bool HostConnections::Flush(int socket, std::chrono::steady_clock::time_point deadline) {
    const std::shared_ptr<Live> entry = FindLive(socket);
    if (!entry) {
        return false;
    }
    std::lock_guard lock(entry->mutex);
    return entry->sender != nullptr && entry->sender->Flush(deadline);
}

bool HostConnections::Finish(int socket) {
    const std::shared_ptr<Live> entry = FindLive(socket);
    if (!entry) {
        return false;
    }
    std::lock_guard lock(entry->mutex);
    if (entry->sender == nullptr) {
        return false;
    }
    // The callback shuts down only the write half, leaving reads open; when it runs is up to
    // FinishAfterQueued.
    entry->sender->FinishAfterQueued([socket] { ::shutdown(socket, SHUT_WR); });
    return true;
}

bool HostConnections::EndWithNotice(int socket, uint32_t reason) {
    // Noted before the notice and the finish, so the first-reason-wins rule records kEndedHere
    // rather than the failures the close then causes.
    NoteEnd(socket, HostSessionEnd::kEndedHere);
    Send(socket, EncodeNotice(NoticeCode::SessionEnding, reason));
    return Finish(socket);
}

void HostConnections::NoteEnd(int socket, HostSessionEnd why) {
    const std::shared_ptr<Live> entry = FindLive(socket);
    if (!entry) {
        return;
    }
    std::lock_guard lock(entry->mutex);
    if (entry->state != nullptr) {
        entry->state->NoteEnd(why);
    }
}

void HostConnections::CloseAll() {
    std::vector<std::shared_ptr<Live>> entries;
    {
        MutexLock lock(liveMutex_);
        for (const auto& [socket, entry] : live_) {
            // Entries are copied out first, so each sender is closed without holding liveMutex_.
            entries.push_back(entry);
        }
    }
    for (const auto& entry : entries) {
        std::lock_guard lock(entry->mutex);
        if (entry->state != nullptr) {
            entry->state->NoteEnd(HostSessionEnd::kHostQuitting);
        }
        if (entry->sender != nullptr) {
            entry->sender->Close();
        }
    }
}

HostConnScope::HostConnScope(HostConnections& connections, int socket)
    : connections_(connections), socket_(socket) {
    // Listed for the life of this scope; the destructor removes the socket from both lists.
    connections_.Add(socket_);
}

HostConnScope::~HostConnScope() {
    connections_.Remove(socket_);
}

LiveConnectionScope::LiveConnectionScope(HostConnections& connections, int socket,
                                         SessionSender& sender, HostConnectionState* state)
    : connections_(connections), socket_(socket) {
    connections_.AddLive(socket_, sender, state);
}

LiveConnectionScope::~LiveConnectionScope() {
    // The live entry is nulled on the way out, so the sender and state it points at may go away
    // after this scope.
    connections_.RemoveLive(socket_);
}

}  // namespace velmor
