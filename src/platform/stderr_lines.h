#pragma once
// Lines on stderr that a remote party can cause (one per hostile connection,
// say), held to a rate per kind so a flood cannot bury everything else. The
// lines that pass keep their own text; what was held back is counted and
// told once its window closes.
//
//   StderrLines lines;
//   lines.print("p2p inbound ended", "p2p inbound 1.2.3.4:5 ended: message too large");
//   ...
//   lines.flush();   // now and then: "p2p inbound ended: 1234 similar lines suppressed"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/mutex.h"

namespace vove::platform {

// Writes one whole line to stderr (a line feed added) in one write, or,
// while this thread holds a HeldStderrLines, keeps it there. Once
// stop_waiting_for_stderr() was called the write never waits for stderr's
// reader: the line goes out whole now, or is dropped and counted.
void write_stderr_line(std::string_view line);

// For a process that serves (the node), called first thing: from now on no
// thread waits for stderr's reader (a pipe nobody reads, a terminal on
// hold). Each line goes out whole at once (the way NonBlockingStdout writes
// stdout) or is dropped, and the next line that gets out comes after
// "stderr: <count> lines dropped while stderr was full", in the same write.
// A child that run_process starts gets a pipe for its stderr, whose lines
// are passed on the same way. Commands that end keep an ordinary stderr,
// which waits; so do the fatal lines written just before the process ends.
void stop_waiting_for_stderr();
// Whether stop_waiting_for_stderr() was called.
bool stderr_never_waits();

// Keeps what this thread writes through write_stderr_line or StderrLines
// until the hold ends, then writes it in order. A thread takes one before a
// lock that another thread needs to serve a peer and ends it after letting
// the lock go, so a stderr nobody reads never stalls that lock's waiters.
// Holds nest: the outermost one writes.
class HeldStderrLines {
public:
    HeldStderrLines();
    ~HeldStderrLines();
    HeldStderrLines(const HeldStderrLines&) = delete;
    HeldStderrLines& operator=(const HeldStderrLines&) = delete;

    // Ends the hold now (once): the kept lines are written.
    void release();

private:
    bool outermost_ = false;
    std::vector<std::string> lines_;
};

struct StderrLimits {
    std::size_t burst = 10;                 // lines of one kind per window
    std::chrono::milliseconds window{5000};
};

class StderrLines {
public:
    using Limits = StderrLimits;
    // Where whole lines go (a line feed added); stderr by default.
    using Sink = std::function<void(const std::string& line)>;

    explicit StderrLines(Limits limits = Limits{}, Sink sink = {}, MonotonicClock clock = monotonic_now);

    // Prints `line` unless its kind already printed `burst` lines in the
    // current window; a previous window of the kind that held lines back is
    // reported first. Safe from any thread; one write per line, made after
    // the lines' own lock is let go (a blocked stderr stalls only its
    // writer), and through write_stderr_line when no sink is given.
    void print(std::string_view kind, std::string_view line);
    // Reports every closed window that held lines back, so a flood's count
    // shows once it stops.
    void flush();

private:
    struct Window {
        MonotonicInstant start{};
        std::size_t printed = 0;
        std::uint64_t held = 0;
    };
    // Adds the report of a closed window that held lines back to `out`.
    void report_if_closed(const std::string& kind, Window& window, MonotonicInstant now,
                          std::vector<std::string>& out) VOVE_REQUIRES(mutex_);
    void emit(const std::vector<std::string>& lines);

    Limits limits_;
    Sink sink_;
    MonotonicClock clock_;
    // A leaf: nothing is taken under it.
    Mutex mutex_;
    std::map<std::string, Window, std::less<>> windows_ VOVE_GUARDED_BY(mutex_);
};

}  // namespace vove::platform
