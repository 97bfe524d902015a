// What the two entry points (libfuzzer.cpp, replay.cpp) share: the counts
// behind the summary line.

#include "driver.h"

#include <cstdio>
#include <string_view>

namespace {

struct Counts {
    unsigned long long ran = 0;
    unsigned long long accepted = 0;
    // Inputs a correct node must take something from.
    unsigned long long must_take = 0;
    bool this_input_must_take = false;
    bool name_takes = false;
    ~Counts() {
        if (ran == 0) return;
        std::fprintf(stderr, "fuzz: %llu inputs ran, %llu accepted (%.1f%%)", ran, accepted,
                     100.0 * static_cast<double>(accepted) / static_cast<double>(ran));
        if (must_take != 0) std::fprintf(stderr, ", %llu a correct node must take from", must_take);
        std::fprintf(stderr, "\n");
    }
};

Counts g_counts;

}  // namespace

namespace vove::fuzz {

void accepted() { ++g_counts.accepted; }

void must_take(std::string_view what) {
    if (!g_counts.this_input_must_take) ++g_counts.must_take;
    g_counts.this_input_must_take = true;
    if (g_counts.name_takes)
        std::fprintf(stderr, "fuzz: must take: %.*s\n", static_cast<int>(what.size()), what.data());
}

void name_takes() { g_counts.name_takes = true; }

void run_counted(std::string_view input) {
    ++g_counts.ran;
    g_counts.this_input_must_take = false;
    run_one(input);
}

}  // namespace vove::fuzz
