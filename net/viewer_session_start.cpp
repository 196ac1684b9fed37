/*
 * Hands a connected TCP socket to a new viewer session that runs its receive loop on a thread of
 * its own, and at quit ends all such sessions. The session records the calling thread's dial, and
 * the new thread re-enters that dial's scope before the loop runs. Each session's outputs come
 * from an installed provider, read under a mutex. EndViewerSessions closes every registered
 * session before joining the threads.
 */
#include "net/viewer_session_start.h"

#include <unistd.h>

#include <mutex>
#include <utility>

#include "base/logger.h"
#include "foundation/activity_log.h"
#include "platform/thread_group.h"
#include "viewer/dial_context.h"
#include "viewer/viewer_connection.h"
#include "viewer/viewer_session_registry.h"

namespace velmor {

namespace {

// Guards the provider and is held while it runs, so an install waits for any call already in
// progress.
std::mutex g_outputsMutex;
ViewerOutputsProvider g_outputsProvider;

// Process-wide like the session registry, and never destroyed: the application joins
// the threads when it quits, and a test's sessions must not hold up the process's exit.
platform::ThreadGroup& ReceiveLoopThreads() {
    static auto* const threads = new platform::ThreadGroup;
    return *threads;
}

ViewerSessionOutputs OutputsFor(const ViewerSession& session) {
    std::lock_guard lock(g_outputsMutex);
    // With no provider installed, the outputs are left empty.
    return g_outputsProvider ? g_outputsProvider(session) : ViewerSessionOutputs{};
}

}  // namespace

void InstallViewerOutputsProvider(ViewerOutputsProvider provider) {
    std::lock_guard lock(g_outputsMutex);
    g_outputsProvider = std::move(provider);
}

void StartDirectTcpViewerSession(int socket, const std::string& peer,
                                 ConnectionHistory::Outcome outcome) {
    // Read on the caller's thread and copied into the thread's lambda, because CurrentDial on the
    // new thread would not see it otherwise.
    const DialContext dial = CurrentDial();
    if (DialCancelled(dial.id)) {
        common::Logger::GetCoreLogger()->info(
            "[VIEWER] Dial to {} was cancelled; dropping its connection.", peer);
        // No session took the socket over, so nothing else closes it.
        close(socket);
        return;
    }
    common::Logger::GetCoreLogger()->info(
        "[VIEWER] Starting direct TCP viewer session to {} (sock={})", peer, socket);
    AppendLog("[+] Direct TCP connection established to " + peer);
    auto session = std::make_shared<ViewerSession>();
    session->id = g_nextViewerSessionId.fetch_add(1);
    session->socket = socket;
    session->target = peer;
    session->dialledText = dial.target;
    session->outcome = outcome;
    session->dialId = dial.id;
    session->meeting = dial.meeting;
    ViewerSessionOutputs outputs = OutputsFor(*session);
    // The session is moved into the lambda, so from here on only `socket` and `peer` are used.
    const bool started = ReceiveLoopThreads().Start(
        [dial, session = std::move(session), peer, outputs = std::move(outputs)]() mutable {
            const DialScope scope(dial);
            RunViewerReceiveLoop(std::move(session), peer, std::move(outputs.present),
                                 std::move(outputs.sinks));
        });
    if (!started) {
        common::Logger::GetCoreLogger()->error(
            "[VIEWER] No thread could be started for the session to {}; closing it.", peer);
        // A failed start leaves the socket with no thread to own it, so it is closed here.
        close(socket);
    }
}

void EndViewerSessions() {
    // Closing first lets loops blocked on their sockets return, so the join below can finish.
    for (const auto& session : ViewerSessionsSnapshot())
        session->Close();
    ReceiveLoopThreads().JoinAll();
}

}  // namespace velmor
