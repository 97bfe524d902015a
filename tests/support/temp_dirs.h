#pragma once
// Temporary directories of tests and benchmarks, removed when the process
// that made them exits. A forked child that leaves through exit() runs the
// same static destructors: it must not take its parent's directories with
// it, so only the registering process removes them. VOVE_KEEP_TEMP_DIRS=1
// keeps them for a look after a failure.
//
// A run that is killed runs no destructor, so each directory's name ends in
// its owner's pid, and the next run under the same name removes those whose
// owner is gone. Tests run in parallel: a directory whose owner still runs
// is never touched.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <unistd.h>

namespace vove::testing {

class TempDirRegistry {
public:
    static TempDirRegistry& instance() {
        static TempDirRegistry registry;
        return registry;
    }

    void add(const std::filesystem::path& dir) {
        std::lock_guard lock(mutex_);
        dirs_.insert(dir);
    }

    ~TempDirRegistry() {
        if (::getpid() != owner_) return;
        if (const char* keep = std::getenv("VOVE_KEEP_TEMP_DIRS"); keep && std::string(keep) == "1") return;
        std::error_code ignored;
        for (const auto& dir : dirs_) std::filesystem::remove_all(dir, ignored);
    }

    TempDirRegistry(const TempDirRegistry&) = delete;
    TempDirRegistry& operator=(const TempDirRegistry&) = delete;

private:
    TempDirRegistry() = default;

    const pid_t owner_ = ::getpid();
    std::mutex mutex_;
    std::set<std::filesystem::path> dirs_;
};

// True only when no process `pid` exists: one that runs as another user
// (EPERM) is there.
inline bool process_is_gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Removes every "<parent>/<name>-<pid>" whose owner `pid` is gone.
inline void remove_stale_temp_dirs(const std::filesystem::path& parent, const std::string& name) {
    const std::string prefix = name + "-";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry.size() <= prefix.size() || entry.size() > prefix.size() + 9 || !entry.starts_with(prefix))
            continue;
        const std::string digits = entry.substr(prefix.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        if (!process_is_gone(static_cast<pid_t>(std::stol(digits)))) continue;
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
}

// "<system temp>/<name>-<pid>" for a fixture that removes it itself (in its
// TearDown), which a killed run never reaches: what killed runs left under
// the same name is removed first.
inline std::filesystem::path temp_dir_of_this_process(const std::string& name) {
    const auto parent = std::filesystem::temp_directory_path();
    remove_stale_temp_dirs(parent, name);
    return parent / (name + "-" + std::to_string(::getpid()));
}

// The same, emptied now and removed at exit.
inline std::filesystem::path temp_dir_removed_at_exit(const std::string& name) {
    auto dir = temp_dir_of_this_process(name);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    TempDirRegistry::instance().add(dir);
    return dir;
}

}  // namespace vove::testing
