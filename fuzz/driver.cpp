// What the two entry points (libfuzzer.cpp, replay.cpp) share: the counts
// behind the summary line.

#include "driver.h"

#include <cstdio>

namespace {

struct Counts {
    unsigned long long ran = 0;
    unsigned long long accepted = 0;
    ~Counts() {
        if (ran == 0) return;
        std::fprintf(stderr, "fuzz: %llu inputs ran, %llu accepted (%.1f%%)\n", ran, accepted,
                     100.0 * static_cast<double>(accepted) / static_cast<double>(ran));
    }
};

Counts g_counts;

}  // namespace

namespace vove::fuzz {

void accepted() { ++g_counts.accepted; }

void run_counted(std::string_view input) {
    ++g_counts.ran;
    run_one(input);
}

}  // namespace vove::fuzz
