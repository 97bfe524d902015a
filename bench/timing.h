#pragma once
// Timing helpers of the benchmarks that pair a subject with its baseline or
// floor: both are run alternately in one benchmark, each run timed on its
// own, and the medians compared.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace vove::bench {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds to run `f` once.
template <class F>
double timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return seconds_since(start);
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The machine's load average over the last minute (-1 when it cannot be
// read): a ratio taken at a load above about 2 says as much about the load
// as about what it measures.
inline double load_1m() {
    double load = 0;
    return ::getloadavg(&load, 1) == 1 ? load : -1;
}

}  // namespace vove::bench
