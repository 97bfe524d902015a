#pragma once
// Temporary directories of tests and benchmarks, removed when the process
// that made them exits. A forked child that leaves through exit() runs the
// same static destructors: it must not take its parent's directories with
// it, so only the registering process removes them. VOVE_KEEP_TEMP_DIRS=1
// keeps them for a look after a failure.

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

// "<system temp>/<name>-<pid>", emptied now and removed at exit.
inline std::filesystem::path temp_dir_removed_at_exit(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    TempDirRegistry::instance().add(dir);
    return dir;
}

}  // namespace vove::testing
