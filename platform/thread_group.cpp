/*
 * Threads report their own end through a shared atomic flag set after the body returns, so the
 * group can tell which joins will not block. Start reaps finished members under the mutex before
 * adding the new one, and JoinFinished does the same and counts the rest. JoinAll takes the whole
 * list and joins outside the lock, round after round, until no member is left.
 */
#include "platform/thread_group.h"

#include <system_error>
#include <utility>

namespace velmor::platform {

std::jthread TryStartThread(std::function<void()> body) {
    try {
        return std::jthread(std::move(body));
    } catch (const std::system_error&) {
        // std::jthread throws std::system_error when no thread can be started; a
        // default-constructed jthread, which is not joinable, tells the caller instead.
        return {};
    }
}

bool ThreadGroup::Start(std::function<void()> body) {
    // Shared between the member and the thread's lambda, so the flag lives as long as either needs
    // it.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread = TryStartThread([finished, body = std::move(body)] {
        body();
        *finished = true;
    });
    // The thread is not added to the group when it could not be made; body was dropped inside
    // TryStartThread.
    if (!thread.joinable())
        return false;
    std::lock_guard lock(mutex_);
    ReapFinishedLocked();
    members_.push_back({std::move(finished), std::move(thread)});
    return true;
}

void ThreadGroup::ReapFinishedLocked() {
    members_.remove_if([](Member& member) {
        if (!*member.finished)
            return false;
        member.thread.join();
        return true;
    });
}

void ThreadGroup::JoinAll() {
    // Joined outside the lock: a thread of the group may start another while it ends,
    // and that one is joined in the next round.
    for (;;) {
        std::list<Member> members;
        {
            std::lock_guard lock(mutex_);
            members.swap(members_);
        }
        if (members.empty())
            return;
        for (Member& member : members)
            member.thread.join();
    }
}

size_t ThreadGroup::JoinFinished() {
    std::lock_guard lock(mutex_);
    ReapFinishedLocked();
    return members_.size();
}

}  // namespace velmor::platform
