#include "support/system_faults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/threads.h"

namespace vove::testing {
namespace {

std::atomic<bool> g_threads_refused{false};

// The armed file fault. `armed` is read on every call, the rest only once
// it is set (and it is set after them). With an action it runs instead of
// the failure.
struct ArmedFault {
    std::atomic<bool> armed{false};
    FileCall call = FileCall::write;
    int errnum = 0;
    std::string where;  // canonical
    std::function<void()> action;
};
ArmedFault g_fault;

// The C library's definition of `name`, the one this file stands in front of.
template <class Fn>
Fn next_definition(const char* name) {
    void* found = ::dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        std::fprintf(stderr, "system_faults: no %s in the C library\n", name);
        std::abort();
    }
    return reinterpret_cast<Fn>(found);
}

bool lies_under(const std::string& path, const std::string& where) {
    return path == where || (path.size() > where.size() && path.compare(0, where.size(), where) == 0 &&
                             path[where.size()] == '/');
}

// Whether the armed fault is `call` on a file at or under its place.
bool fails_path(FileCall call, const std::string& path) {
    return g_fault.armed.load(std::memory_order_acquire) && g_fault.call == call && lies_under(path, g_fault.where);
}

// Whether the armed fault fails `call` on `path`; an armed action is run
// (by the one call that disarms it) and the call goes on.
bool fault_fails(FileCall call, const std::string& path) {
    if (!fails_path(call, path)) return false;
    if (!g_fault.action) return true;
    if (g_fault.armed.exchange(false)) g_fault.action();
    return false;
}

std::string path_of_descriptor(int fd) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

std::string canonical_of(const char* path) {
    std::error_code ignored;
    return std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored).string();
}

}  // namespace

struct NoThreadToBeHad::HeldWorkers {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::thread holder;
};

NoThreadToBeHad::NoThreadToBeHad() : held_(std::make_unique<HeldWorkers>()) {
    // One job with a range for every worker the pool may have, each range
    // waiting for the release. The job is the first the pool holds, so every
    // worker that comes free takes it, and none is left for another call's.
    HeldWorkers& held = *held_;
    held.holder = std::thread([&held] {
        platform::parallel_ranges(std::size_t{4} * platform::hardware_threads(), 0, [&held](std::size_t, std::size_t) {
            std::unique_lock lock(held.mutex);
            held.entered = true;
            held.changed.notify_all();
            held.changed.wait(lock, [&] { return held.released; });
        });
    });
    // Its caller is in a range only once the job is with the pool.
    {
        std::unique_lock lock(held.mutex);
        held.changed.wait(lock, [&] { return held.entered; });
    }
    refused_.emplace();
}

NoThreadToBeHad::~NoThreadToBeHad() {
    refused_.reset();
    {
        const std::lock_guard lock(held_->mutex);
        held_->released = true;
    }
    held_->changed.notify_all();
    held_->holder.join();
}

ThreadStartsRefused::ThreadStartsRefused() { g_threads_refused.store(true); }

ThreadStartsRefused::~ThreadStartsRefused() { g_threads_refused.store(false); }

namespace {

void arm(FileCall call, int errnum, const std::filesystem::path& where, std::function<void()> action) {
    if (g_fault.armed.load() || g_fault.action) {
        std::fprintf(stderr, "system_faults: one file fault at a time\n");
        std::abort();
    }
    g_fault.call = call;
    g_fault.errnum = errnum;
    g_fault.where = canonical_of(where.c_str());
    g_fault.action = std::move(action);
    g_fault.armed.store(true, std::memory_order_release);
}

void disarm() {
    g_fault.armed.store(false, std::memory_order_release);
    g_fault.action = nullptr;
}

}  // namespace

FileCallFails::FileCallFails(FileCall call, int errnum, const std::filesystem::path& where) {
    arm(call, errnum, where, nullptr);
}

FileCallFails::~FileCallFails() { disarm(); }

BeforeFileCall::BeforeFileCall(FileCall call, const std::filesystem::path& where, std::function<void()> action) {
    arm(call, 0, where, std::move(action));
}

BeforeFileCall::~BeforeFileCall() { disarm(); }

}  // namespace vove::testing

using vove::testing::FileCall;

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
    if (vove::testing::g_threads_refused.load()) return EAGAIN;
    static const auto next = vove::testing::next_definition<decltype(&pthread_create)>("pthread_create");
    return next(thread, attr, start, arg);
}

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
    static const auto next = vove::testing::next_definition<decltype(&write)>("write");
    if (vove::testing::g_fault.armed.load(std::memory_order_acquire) &&
        vove::testing::fault_fails(FileCall::write, vove::testing::path_of_descriptor(fd))) {
        errno = vove::testing::g_fault.errnum;
        return -1;
    }
    return next(fd, bytes, count);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    static const auto next = vove::testing::next_definition<decltype(&rename)>("rename");
    if (vove::testing::g_fault.armed.load(std::memory_order_acquire) &&
        vove::testing::fault_fails(FileCall::rename, vove::testing::canonical_of(to))) {
        errno = vove::testing::g_fault.errnum;
        return -1;
    }
    return next(from, to);
}

extern "C" int open(const char* path, int flags, ...) {
    static const auto next = vove::testing::next_definition<int (*)(const char*, int, ...)>("open");
    // The mode is there only when the call may create a file.
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list rest;
        va_start(rest, flags);
        mode = static_cast<mode_t>(va_arg(rest, int));
        va_end(rest);
    }
    if (vove::testing::g_fault.armed.load(std::memory_order_acquire) && (flags & O_CREAT) != 0 &&
        vove::testing::fault_fails(FileCall::create, vove::testing::canonical_of(path))) {
        errno = vove::testing::g_fault.errnum;
        return -1;
    }
    return next(path, flags, mode);
}

extern "C" int fsync(int fd) {
    static const auto next = vove::testing::next_definition<decltype(&fsync)>("fsync");
    struct stat st {};
    if (vove::testing::g_fault.armed.load(std::memory_order_acquire) && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
        vove::testing::fault_fails(FileCall::sync_directory, vove::testing::path_of_descriptor(fd))) {
        errno = vove::testing::g_fault.errnum;
        return -1;
    }
    return next(fd);
}
