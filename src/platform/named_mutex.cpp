#include "platform/named_mutex.h"

#include <cstdio>
#include <cstdlib>

namespace vove::platform {

NamedMutex::Guard NamedMutex::lock() {
    mutex_.lock();
    if (poisoned()) {
        mutex_.unlock();
        die_mutex_poisoned(name_);
    }
    return Guard(*this);
}

std::optional<NamedMutex::Guard> NamedMutex::lock_unless_poisoned() {
    mutex_.lock();
    if (poisoned()) {
        mutex_.unlock();
        return std::nullopt;
    }
    return Guard(*this);
}

NamedMutex::TryResult NamedMutex::try_lock() {
    if (!mutex_.try_lock()) return {TryState::busy, std::nullopt};
    if (poisoned()) {
        mutex_.unlock();
        return {TryState::poisoned, std::nullopt};
    }
    return {TryState::taken, Guard(*this)};
}

void NamedMutex::Guard::unlock() {
    if (mutex_ == nullptr) return;
    if (std::uncaught_exceptions() > exceptions_) mutex_->poison();
    mutex_->mutex_.unlock();
    mutex_ = nullptr;
}

// The process ends right after: the line may wait for stderr's reader (a
// node's other lines never do), and nothing waits on this thread meanwhile
// that the end would not stop anyway.
void die_mutex_poisoned(const std::string& name) {
    std::fprintf(stderr, "error: %s mutex poisoned\n", name.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace vove::platform
