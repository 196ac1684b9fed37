#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace velmor::platform {

// One worker thread draining tasks in the order they were posted: the stand-in for
// a serial dispatch queue. Tasks never run concurrently with each other.
class SerialQueue {
  public:
    using Task = std::function<void()>;

    // `name` labels the worker thread (cut to the 15 characters Linux allows).
    explicit SerialQueue(std::string name);
    // Runs the tasks already posted, then joins the worker.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Returns false, dropping the task, once the queue has been stopped.
    bool Post(Task task);
    // Blocks until every task posted before this call has run. Must not be called
    // from a task of this queue.
    void Drain();
    // Stops accepting tasks, runs the ones already posted and joins the worker.
    void Stop();
    const std::string& Name() const { return name_; }
    bool IsCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

  private:
    void Run();

    const std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    bool busy_ = false;
    std::thread worker_;
};

}  // namespace velmor::platform
