#pragma once

// Clang's thread-safety analysis: which lock guards which member, and which functions
// need a lock held. The attributes mean nothing to GCC, which builds the program; the
// clang check (scripts/check-thread-safety.sh) reads them.

#include <mutex>

#if defined(__clang__)
#define VELMOR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELMOR_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VELMOR_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VELMOR_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VELMOR_THREAD_ANNOTATION(guarded_by(x))
#define ACQUIRED_BEFORE(...) VELMOR_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define REQUIRES(...) VELMOR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VELMOR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELMOR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) VELMOR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace velmor {

// std::mutex as the analysis sees it.
class CAPABILITY("mutex") Mutex {
  public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

  private:
    friend class MutexLock;
    std::mutex mutex_;
};

// A scoped lock of a Mutex that a condition variable can wait with (Native()). A
// predicate that reads guarded members is declared REQUIRES(the mutex): the wait calls
// it with the lock held.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~MutexLock() RELEASE() = default;
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() RELEASE() { lock_.unlock(); }
    void Lock() ACQUIRE() { lock_.lock(); }
    std::unique_lock<std::mutex>& Native() { return lock_; }

  private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace velmor
