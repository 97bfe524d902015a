#pragma once
// A mutex, its guard and a condition variable that clang's thread-safety
// analysis follows: a member marked VOVE_GUARDED_BY(m) read or written
// without `m` held, a function marked VOVE_REQUIRES(m) called without it,
// one marked VOVE_EXCLUDES(m) (it takes `m` itself) called with it held,
// or two mutexes taken against their declared order (VOVE_ACQUIRED_AFTER)
// inside one function fail the compile that tools/check_thread_safety.sh
// makes. Constructors and destructors are the exception: clang does not
// analyse them at all, so two locks taken against their order there, or
// guarded state touched without its lock, pass unseen (ThreadSanitizer
// alone may catch it, when a run takes that path); locking that should be
// checked belongs in a function they call. libstdc++'s std::mutex carries no such marks, so
// every mutex and condition variable outside src/platform is one of these
// (tools/check_layers.sh refuses the standard thread headers and names
// there). Under g++ the marks are empty and these are std::mutex and
// std::unique_lock with nothing added.
//
//   platform::Mutex mutex_;
//   std::vector<int> items_ VOVE_GUARDED_BY(mutex_);
//   ...
//   platform::MutexGuard lock(mutex_);
//   while (items_.empty()) changed_.wait(lock);   // no predicate lambda: see CondVar
//
// An escape (VOVE_NO_THREAD_SAFETY_ANALYSIS on one small function, with a
// comment) is for what the analysis cannot follow: a guard held in an
// std::optional, a lambda run under its caller's lock.

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VOVE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VOVE_THREAD_ANNOTATION(x)
#endif

#define VOVE_CAPABILITY(name) VOVE_THREAD_ANNOTATION(capability(name))
#define VOVE_SCOPED_CAPABILITY VOVE_THREAD_ANNOTATION(scoped_lockable)
#define VOVE_GUARDED_BY(m) VOVE_THREAD_ANNOTATION(guarded_by(m))
#define VOVE_PT_GUARDED_BY(m) VOVE_THREAD_ANNOTATION(pt_guarded_by(m))
#define VOVE_ACQUIRED_AFTER(...) VOVE_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define VOVE_ACQUIRED_BEFORE(...) VOVE_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define VOVE_REQUIRES(...) VOVE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VOVE_EXCLUDES(...) VOVE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VOVE_ACQUIRE(...) VOVE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VOVE_RELEASE(...) VOVE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VOVE_TRY_ACQUIRE(...) VOVE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// On a function that returns a mutex: the analysis takes its calls for `x`,
// a variable that can be named in a declared order (ledger/storage.h).
#define VOVE_RETURN_CAPABILITY(x) VOVE_THREAD_ANNOTATION(lock_returned(x))
#define VOVE_NO_THREAD_SAFETY_ANALYSIS VOVE_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace vove::platform {

class CondVar;
class MutexGuard;

class VOVE_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() VOVE_ACQUIRE() { mutex_.lock(); }
    void unlock() VOVE_RELEASE() { mutex_.unlock(); }
    bool try_lock() VOVE_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    friend class CondVar;
    friend class MutexGuard;
    std::mutex mutex_;
};

// Holds a Mutex from construction to destruction, or to unlock(); a
// destruction after unlock() releases nothing.
class VOVE_SCOPED_CAPABILITY MutexGuard {
public:
    explicit MutexGuard(Mutex& mutex) VOVE_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    // Not held yet: for a loop that takes the mutex at the top of each turn.
    MutexGuard(Mutex& mutex, std::defer_lock_t) VOVE_EXCLUDES(mutex) : lock_(mutex.mutex_, std::defer_lock) {}
    ~MutexGuard() VOVE_RELEASE() = default;
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

    void unlock() VOVE_RELEASE() { lock_.unlock(); }
    void lock() VOVE_ACQUIRE() { lock_.lock(); }

private:
    friend class CondVar;
    std::unique_lock<std::mutex> lock_;
};

// Waits on a MutexGuard's mutex, released while waiting and held again on
// return (spurious wake-ups included). There is no form that takes a
// predicate: the analysis cannot see that a lambda runs under the lock, so
// callers loop on their condition where it can.
class CondVar {
public:
    void wait(MutexGuard& guard) { changed_.wait(guard.lock_); }
    template <class Rep, class Period>
    std::cv_status wait_for(MutexGuard& guard, std::chrono::duration<Rep, Period> timeout) {
        return changed_.wait_for(guard.lock_, timeout);
    }
    template <class Clock, class Duration>
    std::cv_status wait_until(MutexGuard& guard, std::chrono::time_point<Clock, Duration> deadline) {
        return changed_.wait_until(guard.lock_, deadline);
    }
    void notify_one() noexcept { changed_.notify_one(); }
    void notify_all() noexcept { changed_.notify_all(); }

private:
    std::condition_variable changed_;
};

}  // namespace vove::platform
