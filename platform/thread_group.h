#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace velmor::platform {

// Starts `body` on a new thread of the caller's. When the system cannot make one (thread
// or memory limit) the thread returned is not joinable and `body` is dropped unrun: the
// caller decides what to give up, where std::jthread's exception would end the process.
std::jthread TryStartThread(std::function<void()> body);

// Threads a service starts for work that ends on its own (one per accepted connection,
// one per dial): the group owns them, joins the finished ones whenever it starts another
// and waits for the rest when it goes, so none outlives what it uses.
class ThreadGroup {
  public:
    ThreadGroup() = default;
    ~ThreadGroup() { JoinAll(); }
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // False, with `body` dropped unrun, when no thread can be made (see TryStartThread).
    bool Start(std::function<void()> body);
    // Waits until every thread of the group has ended.
    void JoinAll();
    // Joins the threads that finished; says how many still run.
    size_t JoinFinished();

  private:
    struct Member {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };
    // Joins the members whose body returned; each join is immediate.
    void ReapFinishedLocked();

    std::mutex mutex_;
    std::list<Member> members_;
};

}  // namespace velmor::platform
