#include "platform/stderr_lines.h"

#include <cstdio>

namespace vove::platform {

StderrLines::StderrLines(Limits limits, Sink sink) : limits_(limits), sink_(std::move(sink)) {}

void StderrLines::emit(const std::string& line) {
    if (sink_) {
        sink_(line);
        return;
    }
    // One write per line, so lines of concurrent threads never interleave.
    std::fputs((line + "\n").c_str(), stderr);
}

void StderrLines::report_if_closed(const std::string& kind, Window& window, MonotonicInstant now) {
    if (now - window.start < limits_.window) return;
    if (window.held > 0) emit(kind + ": " + std::to_string(window.held) + " similar lines suppressed");
    window = Window{now, 0, 0};
}

void StderrLines::print(std::string_view kind, std::string_view line) {
    const MonotonicInstant now = monotonic_now();
    const MutexGuard lock(mutex_);
    auto it = windows_.find(kind);
    if (it == windows_.end()) it = windows_.emplace(std::string(kind), Window{now, 0, 0}).first;
    report_if_closed(it->first, it->second, now);
    if (it->second.printed >= limits_.burst) {
        ++it->second.held;
        return;
    }
    ++it->second.printed;
    emit(std::string(line));
}

void StderrLines::flush() {
    const MonotonicInstant now = monotonic_now();
    const MutexGuard lock(mutex_);
    for (auto& [kind, window] : windows_) report_if_closed(kind, window, now);
}

}  // namespace vove::platform
