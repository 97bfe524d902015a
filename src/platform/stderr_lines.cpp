#include "platform/stderr_lines.h"

#include <atomic>
#include <cstdio>

#include "platform/output.h"

namespace vove::platform {

namespace {

// The lines of the hold this thread writes into, if any.
thread_local std::vector<std::string>* current_lines = nullptr;

std::atomic<bool> never_wait{false};

// Stderr written without waiting, for every thread of the process: one
// writer at a time, so a line that went out in part is finished before any
// other and lines never mix. The lock is held across the write, which never
// waits for the reader (a regular file's for the disk alone), and nothing
// is taken under it.
class StderrWithoutWaiting {
public:
    void write_line(std::string_view line) {
        const MutexGuard lock(mutex_);
        if (!rest_.empty()) {
            rest_.erase(0, write_stderr_now(rest_));
            if (!rest_.empty()) {
                ++dropped_;
                return;
            }
        }
        std::string whole;
        if (dropped_ > 0)
            whole = "stderr: " + std::to_string(dropped_) + " lines dropped while stderr was full\n";
        whole += line;
        whole += '\n';
        const std::size_t written = write_stderr_now(whole);
        if (written == 0) {
            ++dropped_;
            return;
        }
        dropped_ = 0;
        rest_ = whole.substr(written);
    }

private:
    Mutex mutex_;
    // What a partial write left of the last line.
    std::string rest_ VOVE_GUARDED_BY(mutex_);
    // Lines dropped since the last one that got out.
    std::uint64_t dropped_ VOVE_GUARDED_BY(mutex_) = 0;
};

StderrWithoutWaiting& stderr_without_waiting() {
    static StderrWithoutWaiting stream;
    return stream;
}

}  // namespace

void stop_waiting_for_stderr() {
    (void)stderr_without_waiting();
    never_wait.store(true);
}

bool stderr_never_waits() { return never_wait.load(); }

void write_stderr_line(std::string_view line) {
    if (current_lines != nullptr) {
        current_lines->emplace_back(line);
        return;
    }
    if (stderr_never_waits()) {
        stderr_without_waiting().write_line(line);
        return;
    }
    // One write per line, so lines of concurrent threads never interleave.
    std::string whole(line);
    whole += '\n';
    std::fputs(whole.c_str(), stderr);
}

HeldStderrLines::HeldStderrLines() {
    if (current_lines != nullptr) return;
    outermost_ = true;
    current_lines = &lines_;
}

HeldStderrLines::~HeldStderrLines() { release(); }

void HeldStderrLines::release() {
    if (!outermost_) return;
    outermost_ = false;
    current_lines = nullptr;
    for (const std::string& line : lines_) write_stderr_line(line);
    lines_.clear();
}

StderrLines::StderrLines(Limits limits, Sink sink, MonotonicClock clock)
    : limits_(limits), sink_(std::move(sink)), clock_(std::move(clock)) {}

void StderrLines::emit(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (sink_) sink_(line);
        else write_stderr_line(line);
    }
}

void StderrLines::report_if_closed(const std::string& kind, Window& window, MonotonicInstant now,
                                   std::vector<std::string>& out) {
    if (now - window.start < limits_.window) return;
    if (window.held > 0) out.push_back(kind + ": " + std::to_string(window.held) + " similar lines suppressed");
    window = Window{now, 0, 0};
}

void StderrLines::print(std::string_view kind, std::string_view line) {
    const MonotonicInstant now = clock_();
    std::vector<std::string> out;
    {
        const MutexGuard lock(mutex_);
        auto it = windows_.find(kind);
        if (it == windows_.end()) it = windows_.emplace(std::string(kind), Window{now, 0, 0}).first;
        report_if_closed(it->first, it->second, now, out);
        if (it->second.printed >= limits_.burst) {
            ++it->second.held;
        } else {
            ++it->second.printed;
            out.emplace_back(line);
        }
    }
    emit(out);
}

void StderrLines::flush() {
    const MonotonicInstant now = clock_();
    std::vector<std::string> out;
    {
        const MutexGuard lock(mutex_);
        for (auto& [kind, window] : windows_) report_if_closed(kind, window, now, out);
    }
    emit(out);
}

}  // namespace vove::platform
