#pragma once
// Timing helpers of the benchmarks that pair a subject with its baseline or
// floor: both are run alternately in one benchmark, each run timed on its
// own, and the medians compared.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>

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

// The fewest pairs whose ratios bound a 95 % interval of their median: the
// smallest and the largest of n ratios hold the median with odds
// 1 - 2 / 2^n, 97 % at 6 pairs but 94 % at 5 and 88 % at 4.
inline constexpr std::size_t kNoiseBandPairs = 6;

// The odds that the k-th smallest and the k-th largest of n ratios (k
// counted from 1) hold the median of their distribution: 1 - 2 P(B <= k-1),
// B binomial of n draws at 1/2.
inline double band_coverage(std::size_t n, std::size_t k) {
    if (k == 0 || 2 * k > n) return 0;
    double below = 0;  // P(B <= k-1)
    double term = std::ldexp(1.0, -static_cast<int>(n));  // P(B = 0)
    for (std::size_t j = 0; j < k; ++j) {
        below += term;
        term = term * static_cast<double>(n - j) / static_cast<double>(j + 1);
    }
    return 1 - 2 * below;
}

// The median of a benchmark's pair ratios and its spread. From
// kNoiseBandPairs on, a noise band: the ratios at the innermost ranks
// whose odds of holding the median (band_coverage) are at least 95 %
// (for 6 to 8 pairs only the smallest and the largest; for 16, the 4th
// from either end, 97.9 %). Below, only the range of the ratios, which
// holds the median with odds under 95 %. `coverage` says which odds the
// two ends have.
struct RatioBand {
    double median = 0;
    double lo = 0;
    double hi = 0;
    double coverage = 0;
    bool range_only = false;
};

inline RatioBand ratio_band(std::vector<double> ratios) {
    if (ratios.empty()) return {};
    std::ranges::sort(ratios);
    const std::size_t n = ratios.size();
    std::size_t k = 1;
    while (band_coverage(n, k + 1) >= 0.95) ++k;
    // ratios[k - 1] is the k-th smallest, ratios[n - k] the k-th largest.
    return {median(ratios), ratios[k - 1], ratios[n - k], band_coverage(n, k), band_coverage(n, k) < 0.95};
}

// Reports the pair ratios as `name` (their median) and its spread, named
// for what it is: "<name>_lo" and "<name>_hi" for a noise band,
// "<name>_min" and "<name>_max" for a mere range; "<name>_cover" is the
// odds that the two hold the median.
inline void report_ratio_band(benchmark::State& state, const std::string& name, std::vector<double> ratios) {
    const RatioBand band = ratio_band(std::move(ratios));
    state.counters[name] = band.median;
    state.counters[name + (band.range_only ? "_min" : "_lo")] = band.lo;
    state.counters[name + (band.range_only ? "_max" : "_hi")] = band.hi;
    state.counters[name + "_cover"] = band.coverage;
}

// CPU seconds (user and system) this process has spent so far, on every
// thread.
inline double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds the calling thread has spent so far.
inline double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The machine's load average over the last minute (-1 when it cannot be
// read): a ratio taken at a load above about 2 says as much about the load
// as about what it measures.
inline double load_1m() {
    double load = 0;
    return ::getloadavg(&load, 1) == 1 ? load : -1;
}

inline double seconds_of(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// CPU seconds (user and system) of every thread of this process so far.
inline double process_cpu_secs() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

// One side of a pair: its wall-clock seconds (negative when it failed) and
// the CPU seconds it spent on every core.
struct SideTime {
    double wall = -1;
    double cpu = 0;
};

// `f` run once in this process, timed on both clocks; `f` says whether it
// succeeded. The CPU figure counts every thread of the process, so nothing
// else in it may run meanwhile.
template <class F>
SideTime timed_side(F&& f) {
    const double cpu_before = process_cpu_secs();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = f();
    SideTime out;
    out.wall = ok ? seconds_since(start) : -1;
    out.cpu = process_cpu_secs() - cpu_before;
    return out;
}

// Writes back everything the file system of `dir` holds dirty (the other
// side's saves, a removed file), so that neither side of a pair pays for
// the other's writes.
inline void settle_the_disk(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

// Runs pair `pair` (counted from 0) of `subject` and `base`: the subject
// first in every other pair, so that over an even number of pairs each side
// runs first equally often and neither always follows the other (its disk
// writes, its warmed or evicted caches).
template <class Subject, class Base>
void run_pair(std::size_t pair, Subject&& subject, Base&& base) {
    if (pair % 2 == 0) {
        subject();
        base();
    } else {
        base();
        subject();
    }
}

// False, and the benchmark marked failed, when it was not given an even
// number of iterations (pairs): with an odd one, one side runs first once
// more than the other.
inline bool even_pairs(benchmark::State& state) {
    if (state.max_iterations % 2 == 0) return true;
    state.SkipWithError("a paired benchmark needs an even number of iterations");
    return false;
}

// The pairs of a subject and its baseline or floor, one per iteration,
// reported as the median of each side's wall and CPU seconds, the median of
// the pairs' own ratios on either clock (a disk or a core busier during one
// pair moves that pair, not the others'), the wall ratio with its noise
// band ("<ratio>_lo", "<ratio>_hi"; below kNoiseBandPairs pairs only the
// range, "<ratio>_min", "<ratio>_max"; "<ratio>_cover" the odds that the
// two hold the median), and the range of the machine's load
// over the run. The wall ratio says what a user waits; the CPU ratio
// says how much of it is work rather than waiting for cores that other
// work holds.
class Pairs {
public:
    Pairs(std::string subject, std::string base, std::string ratio)
        : subject_(std::move(subject)), base_(std::move(base)), ratio_(std::move(ratio)) {
        loads_.push_back(load_1m());
    }

    // One pair; the iteration's manual time is the subject's.
    void add(benchmark::State& state, SideTime subject, SideTime base) {
        state.SetIterationTime(subject.wall);
        subject_wall_.push_back(subject.wall);
        subject_cpu_.push_back(subject.cpu);
        base_wall_.push_back(base.wall);
        base_cpu_.push_back(base.cpu);
        wall_ratios_.push_back(base.wall > 0 ? subject.wall / base.wall : 0);
        cpu_ratios_.push_back(base.cpu > 0 ? subject.cpu / base.cpu : 0);
        loads_.push_back(load_1m());
    }

    bool empty() const { return wall_ratios_.empty(); }

    void report(benchmark::State& state) const {
        if (empty()) return;
        state.counters[subject_ + "_s"] = median(subject_wall_);
        state.counters[subject_ + "_cpu_s"] = median(subject_cpu_);
        state.counters[base_ + "_s"] = median(base_wall_);
        state.counters[base_ + "_cpu_s"] = median(base_cpu_);
        report_ratio_band(state, ratio_, wall_ratios_);
        state.counters["cpu_" + ratio_] = median(cpu_ratios_);
        state.counters["load_1m_min"] = *std::ranges::min_element(loads_);
        state.counters["load_1m_max"] = *std::ranges::max_element(loads_);
    }

private:
    std::string subject_, base_, ratio_;
    std::vector<double> subject_wall_, subject_cpu_, base_wall_, base_cpu_, wall_ratios_, cpu_ratios_, loads_;
};

}  // namespace vove::bench
