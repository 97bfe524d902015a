#include "platform/stderr_lines.h"

#include <cstdio>

namespace vove::platform {

namespace {

// The lines of the hold this thread writes into, if any.
thread_local std::vector<std::string>* current_lines = nullptr;

}  // namespace

void write_stderr_line(std::string_view line) {
    if (current_lines != nullptr) {
        current_lines->emplace_back(line);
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
