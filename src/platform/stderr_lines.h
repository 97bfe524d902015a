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

#include "platform/clock.h"
#include "platform/mutex.h"

namespace vove::platform {

struct StderrLimits {
    std::size_t burst = 10;                 // lines of one kind per window
    std::chrono::milliseconds window{5000};
};

class StderrLines {
public:
    using Limits = StderrLimits;
    // Where whole lines go (a line feed added); stderr by default.
    using Sink = std::function<void(const std::string& line)>;

    explicit StderrLines(Limits limits = Limits{}, Sink sink = {});

    // Prints `line` unless its kind already printed `burst` lines in the
    // current window; a previous window of the kind that held lines back is
    // reported first. Safe from any thread; one write per line.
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
    void report_if_closed(const std::string& kind, Window& window, MonotonicInstant now) VOVE_REQUIRES(mutex_);
    void emit(const std::string& line);

    Limits limits_;
    Sink sink_;
    // A leaf: nothing is taken under it.
    Mutex mutex_;
    std::map<std::string, Window, std::less<>> windows_ VOVE_GUARDED_BY(mutex_);
};

}  // namespace vove::platform
