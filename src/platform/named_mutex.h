#pragma once
// A named mutex that poisons: when a holder leaves its critical section by an
// exception, the data it guarded may be half-changed, so every later lock
// attempt is fatal with "<name> mutex poisoned" instead of carrying on.
// Guards of best-effort data (caches) and of work that is only ever tried
// (the catch-up) use the non-fatal forms, which report the poison instead.
// A capability for the thread-safety analysis (platform/mutex.h): lock()
// and its Guard are followed; the forms that hand the guard back in an
// std::optional are not, and their callers say so where they use them.

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "platform/mutex.h"

namespace vove::platform {

class VOVE_CAPABILITY("mutex") NamedMutex {
public:
    explicit NamedMutex(std::string name) : name_(std::move(name)) {}
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    class VOVE_SCOPED_CAPABILITY Guard {
    public:
        Guard(Guard&& other) noexcept
            : mutex_(other.mutex_), exceptions_(other.exceptions_) {
            other.mutex_ = nullptr;
        }
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard() VOVE_RELEASE() { unlock(); }
        void unlock() VOVE_RELEASE();

    private:
        friend class NamedMutex;
        explicit Guard(NamedMutex& m) VOVE_ACQUIRE(m) : mutex_(&m), exceptions_(std::uncaught_exceptions()) {}
        NamedMutex* mutex_;
        int exceptions_;
    };

    // Blocks until the mutex is held. Fatal when it is poisoned.
    [[nodiscard]] Guard lock() VOVE_ACQUIRE();
    // Blocks until the mutex is held; none (and the mutex released) when it
    // is poisoned.
    [[nodiscard]] std::optional<Guard> lock_unless_poisoned();

    enum class TryState { taken, busy, poisoned };
    struct TryResult {
        TryState state;
        std::optional<Guard> guard;  // held exactly when state is taken
    };
    // Takes the mutex only when it is free and not poisoned; never waits.
    [[nodiscard]] TryResult try_lock();

    const std::string& name() const { return name_; }
    bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
    // Marks the mutex poisoned (what an unwinding holder does).
    void poison() { poisoned_.store(true, std::memory_order_release); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    std::string name_;
};

// Prints "<name> mutex poisoned" as an error and ends the process.
[[noreturn]] void die_mutex_poisoned(const std::string& name);

}  // namespace vove::platform
