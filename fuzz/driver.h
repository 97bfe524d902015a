#pragma once
// The shared driver of the fuzz harnesses. Each harness defines run_one()
// (and optionally a dictionary) and links driver.cpp, which supplies
// main(): run given files once, or mutate a corpus for a while under
// coverage feedback. See fuzz/README.md.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vove::fuzz {

// Runs one input. Must not leak state between calls; reports a broken
// property through check().
void run_one(std::string_view input);

// Tokens the mutator inserts or overwrites with (JSON punctuation, keys...).
std::span<const std::string_view> dictionary();

// Optional (weak): a structure-aware mutation of `input`; false when it
// cannot mutate this input (the byte mutations then run instead).
bool custom_mutate(std::string& input, std::uint64_t random) __attribute__((weak));

// Counts an input the target accepted (the status lines show the share, a
// measure of how deep the mutations reach).
void accepted();

// Reports a property failure (round-trip mismatch, impossible result):
// prints `what`, saves the input like a crash and aborts.
void check(bool ok, std::string_view what);

}  // namespace vove::fuzz
