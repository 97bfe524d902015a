#pragma once
// Failures of the system, for tests of how the program meets them. While one
// of these lives, a call into the C library fails as the system itself would
// make it fail (a process that may start no more threads, a full device, a
// refused rename), so the program's own handling of the failure is what runs.
//
// system_faults.cpp defines those calls (pthread_create, write, rename,
// fsync, open) for the test program that links it, ahead of the C library's, and
// passes them on to the C library's while nothing is armed. Only a test file
// named *_faults_test.cpp includes this header (the `seam` test refuses it
// anywhere else), and holds the tests that use it and nothing more: the
// build puts those files into their folder's fault-test program
// (<folder>_fault_tests), the only programs that link it. The program itself
// never does, and holds no switch of its own for these failures, and no
// other test, benchmark, tool or fuzz program has its calls (or a
// sanitizer's interceptors) replaced.

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace vove::testing {

// Starting a thread fails as when the system has none to give
// (pthread_create answers EAGAIN). The workers the process's pool started
// before still serve. Process-wide.
class ThreadStartsRefused {
public:
    ThreadStartsRefused();
    ~ThreadStartsRefused();
    ThreadStartsRefused(const ThreadStartsRefused&) = delete;
    ThreadStartsRefused& operator=(const ThreadStartsRefused&) = delete;
};

// No thread to be had at all: starting one fails, and every worker of the
// process's pool is held busy in a job of its own, so that parallel_ranges
// runs on its caller alone. Process-wide; one at a time.
class NoThreadToBeHad {
public:
    NoThreadToBeHad();
    ~NoThreadToBeHad();
    NoThreadToBeHad(const NoThreadToBeHad&) = delete;
    NoThreadToBeHad& operator=(const NoThreadToBeHad&) = delete;

private:
    struct HeldWorkers;
    std::unique_ptr<HeldWorkers> held_;
    std::optional<ThreadStartsRefused> refused_;
};

// A call on the files at or under `where` fails with `errnum`:
//   write           write(2) to a file open there (the file is created, and
//                   nothing reaches it, as on a full device);
//   rename          rename(2) onto a name there (both names stay as they were);
//   sync_directory  fsync(2) of a directory there;
//   create          open(2) that may create a file there (O_CREAT): a
//                   save's temporary file, before its first byte.
// Process-wide; one at a time.
enum class FileCall { write, rename, sync_directory, create };

class FileCallFails {
public:
    FileCallFails(FileCall call, int errnum, const std::filesystem::path& where);
    ~FileCallFails();
    FileCallFails(const FileCallFails&) = delete;
    FileCallFails& operator=(const FileCallFails&) = delete;
};

// Another program's step slipped in between two of this one's, where no
// test could reach: `action` runs once, just before the first such call on
// a file at or under `where`, which then goes on as usual (an action that
// renames a file over one just saved, before the directory sync that
// follows the save's rename). Process-wide; one at a time, never beside a
// FileCallFails.
class BeforeFileCall {
public:
    BeforeFileCall(FileCall call, const std::filesystem::path& where, std::function<void()> action);
    ~BeforeFileCall();
    BeforeFileCall(const BeforeFileCall&) = delete;
    BeforeFileCall& operator=(const BeforeFileCall&) = delete;
};

}  // namespace vove::testing
